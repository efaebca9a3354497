// SPDX-License-Identifier: BSD-2-Clause
// Secrets do not linger: the Base64 of the credentials and the connection
// parameters live in memory left out of core dumps, DllUnload wipes the
// credentials and the APN password, and after a whole download and stream
// request no copy of them is left anywhere in the process's memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/link_fixture.h"
#include "fakes/log_capture.h"
#include "fakes/scratch_card.h"
#include "gnsslink/gnsslink.h"
#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "links/test_support.h"
#include "ntrip/base64.h"
#include "ntrip/correction_stream.h"
#include "ntrip/source_table.h"
#include "platform/secrets.h"
#include "platform/threads.h"
#include "settings/ntrip_settings.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;

// While set, memory given back through operator delete is wiped first: the
// fakes keep what the library sent in C++ containers, and their copies must
// not count. The library's own copies are for the library to wipe.
static bool wipeDeletedMemory = false;

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // new and delete below are a pair
void* operator new(std::size_t size) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    if (memory != nullptr && wipeDeletedMemory) explicit_bzero(memory, malloc_usable_size(memory));
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
#endif

namespace {

// The VmFlags of the mapping that holds address include "dd" (not dumped).
bool leftOutOfCoreDumps(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t start = 0, end = 0;
        // Only a mapping's first line starts with "start-end".
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &start, &end) == 2) {
            inside = at >= start && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" dd ") != std::string::npos;
        }
    }
    return false;
}

TEST(Secrets, TheBase64OfTheCredentialsIsLeftOutOfCoreDumps) {
    char* encoded = base64Encode("jose:s3creto");
    ASSERT_NE(encoded, nullptr);
    EXPECT_STREQ(encoded, "am9zZTpzM2NyZXRv");
    EXPECT_TRUE(leftOutOfCoreDumps(encoded));
    releaseSecret(encoded);
}

TEST(Secrets, TheConnectionParametersAreLeftOutOfCoreDumpsOnceTheyHoldASecret) {
    resetConnectionParams();
    ASSERT_EQ(setNtripCredentials("jose", "s3creto"), 1);
    ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "apn-secret"), 1);
    EXPECT_TRUE(leftOutOfCoreDumps(connectionParams.credentials));
    EXPECT_TRUE(leftOutOfCoreDumps(connectionParams.operatorPassword));
    resetConnectionParams();
}

// Pages that are not mapped can be neither left out of dumps nor locked:
// the first failure is reported, the next is not. In a child, so that no
// earlier call of this process has used up the one report.
TEST(Secrets, AFailureToProtectSecretPagesIsReportedOnce) {
    LogCapture log("warning");
    const long page = sysconf(_SC_PAGESIZE);
    void* gone = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    ASSERT_EQ(munmap(gone, page), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        keepOutOfCoreDumps(gone, 1);
        keepOutOfCoreDumps(gone, 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One line for both calls, naming what failed. (Which calls fail on a
    // page that is gone depends on the run-time: AddressSanitizer's mlock
    // does nothing, qemu-user takes madvise without applying it.)
    const std::vector<std::string> events = log.events();
    ASSERT_EQ(events.size(), 1u) << "said once";
    EXPECT_TRUE(events[0].starts_with("warning secrets: secret records may reach core dumps or swap: ")) << events[0];
    EXPECT_NE(events[0].find(": errno "), std::string::npos) << events[0];
}

TEST(Secrets, DllUnloadWipesTheCredentialsAndTheApnPassword) {
    ASSERT_EQ(setNtripCredentials("jose", "s3creto"), 1);
    ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "apn-secret"), 1);
    DllUnload();
    const std::vector<char> zeros(kCredentialsBytes, '\0');
    EXPECT_EQ(std::memcmp(connectionParams.credentials, zeros.data(), kCredentialsBytes), 0);
    EXPECT_EQ(std::memcmp(connectionParams.operatorPassword, zeros.data(), kOperatorTextBytes), 0);
    EXPECT_EQ(connectionParams.credentialsSet + connectionParams.operatorSet, 0);
    resumeLibraryWaits();  // as the next DllLoad does: later tests need the library's waits
}

// A secret as the scanner holds it: only in masked form, so that the scanner
// itself never holds the bytes it looks for.
constexpr unsigned char kMask = 0xA5;

struct MaskedSecret {
    std::string masked;
    explicit MaskedSecret(const char* plain) {
        for (const char* c = plain; *c; ++c) masked += static_cast<char>(*c ^ kMask);
    }
};

// Occurrences of the secret in every readable mapping of the process,
// through /proc/self/mem, leaving out the scanner's own read buffer.
int countInProcessMemory(const MaskedSecret& secret) {
    constexpr size_t kChunk = 1 << 20;
    static char* buffer = static_cast<char*>(
        mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const auto own = reinterpret_cast<uintptr_t>(buffer);
    int mem = open("/proc/self/mem", O_RDONLY);
    if (mem < 0) return -1;
    std::ifstream maps("/proc/self/maps");
    int found = 0;
    const size_t length = secret.masked.size();
    for (std::string line; std::getline(maps, line);) {
        uintptr_t start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3)
            continue;
        if (perms[0] != 'r' || line.find("[vvar]") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos || start == own)
            continue;
        for (uintptr_t at = start; at < end; at += kChunk - length) {
            const size_t want = std::min<uintptr_t>(kChunk, end - at);
            const ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
            if (got <= 0) break;
            for (ssize_t i = 0; i + static_cast<ssize_t>(length) <= got; ++i) {
                size_t j = 0;
                while (j < length && static_cast<char>(buffer[i + j] ^ kMask) == secret.masked[j]) ++j;
                if (j == length) ++found;
            }
            if (static_cast<size_t>(got) < want || want < kChunk) break;
        }
    }
    close(mem);
    return found;
}

// A random text of hex digits, made in place so that no other copy exists.
template <size_t N>
void randomSecret(char (&text)[N]) {
    static_assert(N % 2 == 1, "two digits a byte and a terminator");
    std::ifstream random("/dev/urandom", std::ios::binary);
    unsigned char bytes[N / 2];
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    for (size_t i = 0; i < N / 2; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    explicit_bzero(bytes, sizeof bytes);
}

// The child's part: the secrets made, a download and a stream request run
// against the scripted box and caster, the library unloaded, and then its
// own memory scanned. Exit status: the number of secrets found (0 to 3),
// 10 + n when flow n failed.
int runFlowsAndScan() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    wipeDeletedMemory = true;
#endif
    useVirtualClock(0);
    resetLinkTable();
    char password[25], apnPassword[25];
    randomSecret(password);
    randomSecret(apnPassword);
    char credentials[64];
    std::snprintf(credentials, sizeof credentials, "topo:%s", password);
    char* base64 = base64Encode(credentials);
    MaskedSecret secrets[] = {MaskedSecret(password), MaskedSecret(apnPassword), MaskedSecret(base64)};
    releaseSecret(base64);
    setCasterAddress("caster.example", "2101");
    setNtripCredentials("topo", password);
    setOperator("movistar", "movistar.es", "MOVISTAR", apnPassword);
    explicit_bzero(password, sizeof password);
    explicit_bzero(apnPassword, sizeof apnPassword);
    explicit_bzero(credentials, sizeof credentials);

    int status = 0;
    {
        // The box and the caster, gone with everything they heard before
        // the scan.
        FakeRadio radio;
        constexpr uint64_t kAddress = 0x001122334455ull;
        auto peer = radio.addDevice(kAddress);
        baseLink.btAddress = kAddress;
        baseLink.socket = radio.connectedSocket(kAddress);
        setLinkState(baseLink, BtOnline);
        auto modem = std::make_unique<FakeModem>(peer);
        bool requested = false;
        modem->caster = [&requested](const std::string& sent) {
            if (sent.rfind("GET / ", 0) == 0) requested = false;
            if (sent.rfind("GET /MADRID", 0) == 0) requested = true;
            if (sent != "\r\n") return std::string();
            return requested ? std::string("ICY 200 OK\r\n")
                             : std::string("SOURCETABLE 200 OK\r\n\r\nSTR;MADRID;Madrid;RTCM 3.1;1004(1);2;GPS;"
                                           "NET;ESP;40.4;-3.7;1;0;sNTRIP;none;B;N;9600;x\r\nENDSOURCETABLE\r\n");
        };
        StatusDialogRun download = runInStatusDialog(105, [](HWND dialog) {
            int count = 0;
            return downloadSourceTable(baseLink, dialog, count) != nullptr && count == 1 ? 1 : 0;
        });
        StatusDialogRun stream = runInStatusDialog(106, [](HWND dialog) {
            return startCorrectionStream(baseLink, "MADRID", dialog, "RTCMV3");
        });
        if (download.result != 1) status = 11;
        if (status == 0 && stream.result != 1) status = 12;
        if (status == 0 && modem->casterReceived().find("Authorization: Basic ") == std::string::npos) status = 13;
        modem.reset();
        resetLinkTable();
    }
    DllUnload();
    useRealClock();
    if (status != 0) return status;
    for (const MaskedSecret& secret : secrets) {
        int found = countInProcessMemory(secret);
        if (found != 0) ++status;
    }
    return status;
}


TEST(Secrets, NoCopyOfASecretLingersInProcessMemoryAfterTheFlows) {
    if (kSanitizerAllocator) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory unwiped in quarantine";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(runFlowsAndScan());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_LT(code, 10) << "flow " << code - 10 << " failed";
    EXPECT_EQ(code, 0) << code << " of the three secrets (NTRIP password, APN password, Base64 of the "
                                  "credentials) found in memory";
}

// The settings load deep in the stack: the frames of the scan that follows
// stay above those of the load, whose stack bytes are thus still there to
// be scanned unless the load wiped them.
__attribute__((noinline)) int loadBelowAFarStack() {
    volatile char room[64 * 1024];
    room[0] = 0;
    const int loaded = loadNtripSettings();
    room[sizeof room - 1] = 0;
    return loaded;
}

// The child's part: a settings file with a plain NTRIP password written,
// loaded, the settings reset, and then its own memory scanned. Exit status:
// the copies of the password found, 10 when the file did not load it.
int loadSettingsAndScan() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    wipeDeletedMemory = true;
#endif
    ScratchCard card;
    card.makeFolder("Program Files/VarnelGPS");
    char password[25];
    randomSecret(password);
    const MaskedSecret secret(password);
    char file[512];
    const int length = std::snprintf(file, sizeof file,
                                     "<config>\r\n<current>\r\n<operator>movistar</operator>\r\n"
                                     "<server>Caster</server>\r\n<auth value=\"yes\">\r\n<user>topo</user>\r\n"
                                     "<password>%s</password>\r\n</auth>\r\n</current>\r\n</config>\r\n",
                                     password);
    const int out = open(card.host("Program Files/VarnelGPS/ntripcfg.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool written = out >= 0 && write(out, file, length) == length;
    if (out >= 0) close(out);
    explicit_bzero(file, sizeof file);
    explicit_bzero(password, sizeof password);
    if (!written || loadBelowAFarStack() != 1 || MaskedSecret(ntripSettings.password).masked != secret.masked)
        return 10;
    resetNtripSettings();
    // Of a buffer left unwiped, later calls overwrite a part: any eight
    // digits of the password count.
    int found = 0;
    for (size_t at = 0; at + 8 <= secret.masked.size(); at += 4) {
        MaskedSecret part("");
        part.masked = secret.masked.substr(at, 8);
        found += countInProcessMemory(part);
    }
    return found;
}

// The settings scanner reads the file and each value in secret memory,
// wiped when it is released: once the settings are reset, no copy of a
// password read from the file is left anywhere, its stack included.
TEST(Secrets, NoCopyOfAPasswordReadFromTheSettingsFileStaysInMemory) {
    if (kSanitizerAllocator) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory unwiped in quarantine";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(loadSettingsAndScan());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 10) << "the settings file did not load its password";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "copies of the password found in memory";
}

}  // namespace
