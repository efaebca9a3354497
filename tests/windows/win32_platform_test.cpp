// SPDX-License-Identifier: BSD-2-Clause
// The Windows platform layer's own behaviour, under Wine: code-page rules,
// sealing with CNG, the storage card's mapping, sockets of the emulated
// Bluetooth over TCP and their wake-ups, and the Winsock Bluetooth backend on
// a fake stack.
#include <winsock2.h>
#include <ws2bth.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/scratch_card.h"
#include "fakes/scratch_key.h"
#include "platform/bluetooth_backend.h"
#include "platform/bluetooth_radio.h"
#include "platform/bt_search.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/rfcomm.h"
#include "platform/secrets.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/win32/bluetooth_choice.h"
#include "platform/win32/bth_api.h"
#include "receive_status_print.h"

namespace fs = std::filesystem;

namespace {

// The tests call the platform functions directly and compare what comes out: converted text,
// sealed credentials, files in a scratch card, bytes on sockets. For Bluetooth, EmulatedTcpDevice
// writes a loopback port into a neighbourhood folder and has the backend chosen anew, while the
// Winsock test puts FakeStack's function table behind the inquiry and radio calls. The backend
// choice is shared by the process, so both undo it at their end. Socket tests connect the
// library's side first and accept afterwards on the same thread, which works because the listener
// already queues connections.
std::string toAnsi(std::u16string_view text, size_t room = 64) {
    std::string out(room, '\0');
    int error = 0;
    int bytes = utf16ToAnsi(text.data(), text.size(), out.data(), out.size(), &error);
    // The error code becomes part of the text, so a failed conversion shows up in the comparison
    // with its number.
    if (bytes < 0) return "error " + std::to_string(error);
    out.resize(bytes);
    return out;
}

struct AnsiCase {
    const char* what;
    std::u16string text;
    std::string ansi;
};

TEST(Win32Text, CharactersTheCodePageLacksBecomeOneQuestionMarkEach) {
    // The expected bytes are Windows-1252, where the euro sign is 0x80 and an accented o is 0xF3.
    // The four letters of the second case thus give '?', 0xF3, 'd', '?'. Literals are split after
    // some hex escapes because the following b or d would be read as one more hex digit.
    const AnsiCase cases[] = {
        {"plain and accented", u"Conexión ñ €", "Conexi\xF3n \xF1 \x80"},
        {"no best fit: L with stroke is not L", u"Łódź", "?\xF3" "d?"},
        {"a surrogate pair is one character", u"a\U0001F600b", "a?b"},
        {"lone surrogates", u"a\xD800" "b\xDC00", "a?b?"},
        {"undefined bytes keep their value", u"\x81\x8D\x8F\x90\x9D", "\x81\x8D\x8F\x90\x9D"},
    };
    for (const AnsiCase& c : cases) EXPECT_EQ(toAnsi(c.text), c.ansi) << c.what;
}

TEST(Win32Text, BytesBecomeOneUnitEachAndTooLittleRoomIsE2big) {
    const char ansi[] = "\xF1\x80\x81\x9D" "A";
    char16_t out[8] = {};
    int error = 0;
    ASSERT_EQ(ansiToUtf16(ansi, 5, out, 8, &error), 5);
    EXPECT_EQ(std::u16string(out, 5), u"ñ€\x81\x9D" u"A");
    // Five units do not fit in four: the call fails as a whole instead of returning a shortened
    // count.
    EXPECT_EQ(ansiToUtf16(ansi, 5, out, 4, &error), -1);
    EXPECT_EQ(error, E2BIG);
    char small[2];
    EXPECT_EQ(utf16ToAnsi(u"abc", 3, small, sizeof small, &error), -1);
    EXPECT_EQ(error, E2BIG);
    // The pair would shrink to a single question mark, but even that one byte has no room.
    EXPECT_EQ(utf16ToAnsi(u"\U0001F600", 2, small, 0, &error), -1);
}

TEST(Win32Credentials, SealedWithAesGcmUnderTheKeyFileAndOpenedOnlyWithIt) {
    ScratchKeyFile key;
    std::string sealed;
    SecretBuffer opened;
    // The prefix is right, but what follows is too short to hold a nonce and a tag, so this is
    // Damaged and not a question of the key.
    EXPECT_EQ(unprotectCredential("{aes256gcm}QUJD", opened), CredentialOpening::Damaged);
    ASSERT_TRUE(protectCredential("s3cret-pässword", sealed));
    EXPECT_TRUE(sealed.starts_with("{aes256gcm}"));
    // The length counts UTF-8 bytes, not characters: the accented letter takes two, so these 15
    // characters are 16 bytes.
    EXPECT_EQ(sealed.size(), protectedLength(std::string("s3cret-pässword").size()));
    EXPECT_TRUE(fs::file_size(key.path()) == 32);
    ASSERT_EQ(unprotectCredential(sealed, opened), CredentialOpening::Opened);
    EXPECT_EQ(opened.text(), "s3cret-pässword");

    std::string again;
    ASSERT_TRUE(protectCredential("s3cret-pässword", again));
    EXPECT_NE(again, sealed) << "a fresh nonce each time";

    std::string damaged = sealed;
    // Swapping between A and B changes the character whatever it was and keeps the text well
    // formed, so it gets as far as the check under the key. A failed tag cannot tell altered text
    // from a different key, hence OtherKey.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotectCredential(damaged, opened), CredentialOpening::OtherKey);
    // The buffer held the password opened above; a failed opening must leave none of it behind.
    EXPECT_FALSE(opened);

    key.useKeyFile("other.key");
    EXPECT_EQ(unprotectCredential(sealed, opened), CredentialOpening::NoKey) << "nothing is made when opening";
    EXPECT_FALSE(fs::exists(key.path()));
    std::string other;
    // Sealing, unlike opening, makes the missing key file. With a key present again, the old text
    // fails as OtherKey instead of NoKey.
    ASSERT_TRUE(protectCredential("x", other));
    EXPECT_EQ(unprotectCredential(sealed, opened), CredentialOpening::OtherKey);
    // Five bytes where a key has 32: the file exists but cannot serve, which is reported apart
    // from a missing one.
    std::ofstream(key.path(), std::ios::binary | std::ios::trunc) << "short";
    EXPECT_EQ(unprotectCredential(sealed, opened), CredentialOpening::UnusableKey);
}

TEST(Win32Credentials, TheLinuxBuildsSealedTextIsProtectedButNotOpenedHere) {
    ScratchKeyFile key;
    const std::string linuxSealed = "{secretbox}" + std::string(80, 'A');
    EXPECT_TRUE(hasProtectedPrefix(linuxSealed));
    // Starts with eight bytes, so the check for an empty buffer below shows that the failed call
    // cleared it.
    SecretBuffer opened(8);
    // The foreign prefix still counts as protected, so such text is not taken for a plain
    // password.
    EXPECT_EQ(unprotectCredential(linuxSealed, opened), CredentialOpening::OtherKey);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(hasProtectedPrefix("plain password"));
    EXPECT_EQ(unprotectCredential("plain password", opened), CredentialOpening::NotProtected);
}

TEST(Win32Files, DevicePathsMapIntoTheCardFolderAndNowhereElse) {
    ScratchCard card;
    const std::string root = card.host("");
    // The expected path is the card's root without its trailing separators, then the rest of the
    // device path: a root "C:\t\card\" would give "C:\t\card\Program Files\...".
    EXPECT_EQ(hostPathFor("\\Storage Card\\Program Files\\VarnelGPS\\btaddrs"),
              fs::path(root).string().substr(0, fs::path(root).string().find_last_not_of("\\/") + 1) +
                  "\\Program Files\\VarnelGPS\\btaddrs");
    // An empty result is the refusal. The cases are another folder, a parent step after either
    // kind of slash, a colon that would name a stream or a drive, and the card itself with no file
    // named.
    for (const char* outside : {"\\Windows\\win.ini", "\\Storage Card\\..\\x", "\\Storage Card\\a/../x",
                                "\\Storage Card\\a:stream", "\\Storage Card\\C:\\x", "\\Storage Card\\"})
        EXPECT_EQ(hostPathFor(outside), "") << outside;
}

TEST(Win32Files, ACreatedFileReplacesTheOldOneWholeAtClose) {
    ScratchCard card;
    card.makeFolder("f");
    card.writeFile("f/data", "old");
    FileHandle file = fileCreateAlways("\\Storage Card\\f\\data");
    ASSERT_NE(file, kNoFile);
    ASSERT_EQ(fileWrite(file, "new content", 11), 11);
    // The write has succeeded, yet readers still find the old content: the new bytes take the name
    // only at the close.
    EXPECT_EQ(card.readFile("f/data"), "old");
    ASSERT_TRUE(fileClose(file));
    EXPECT_EQ(card.readFile("f/data"), "new content");
    EXPECT_EQ(card.listFolder("f"), "data") << "no temporary file left";

    file = fileOpenExisting("\\Storage Card\\f\\data");
    ASSERT_NE(file, kNoFile);
    char bytes[32] = {};
    EXPECT_EQ(fileSize(file), 11);
    EXPECT_EQ(fileRead(file, bytes, 3), 3);
    EXPECT_EQ(filePosition(file), 3);
    EXPECT_TRUE(fileClose(file));
    EXPECT_FALSE(fileClose(file)) << "a handle closes once";
    EXPECT_EQ(fileOpenExisting("\\Storage Card\\missing\\data"), kNoFile);
    // Creating a file does not create the folder it should go into.
    EXPECT_EQ(fileCreateAlways("\\Storage Card\\missing\\data"), kNoFile);
}

// A listener on loopback that stands for an emulated device, with its entry
// in a scratch neighbourhood.
class EmulatedTcpDevice {
public:
    // The socket listens before its port is published and the backend is chosen, so a connect made
    // after construction finds it ready. The name goes into a second file beside the entry, under
    // the address as twelve hex digits.
    EmulatedTcpDevice() : folder_(card_.host("bt")) {
        card_.makeFolder("bt");
        EXPECT_TRUE(winsockReady());
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 2), 0);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        std::ofstream(emulatedEntryPath(folder_, kAddress)) << ntohs(address.sin_port) << "\n";
        std::ofstream(folder_ + "\\001122334455.name") << "GPS1 rover\n";
        setenv("GNSSLINK_BLUETOOTH", ("emulated-tcp:" + folder_).c_str(), 1);
        chooseBluetoothBackend();
    }
    ~EmulatedTcpDevice() {
        if (peer_ != INVALID_SOCKET) closesocket(peer_);
        closesocket(listener_);
        unsetenv("GNSSLINK_BLUETOOTH");
        chooseBluetoothBackend();
    }
    // The device keeps the accepted socket and closes it in its destructor, so callers must not
    // close it. It remembers one peer, and each test accepts once.
    SOCKET accept() { return peer_ = ::accept(listener_, nullptr, nullptr); }
    static constexpr uint64_t kAddress = 0x001122334455;

private:
    // Declared before folder_, whose initializer uses it.
    ScratchCard card_;
    std::string folder_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
};

TEST(Win32EmulatedBluetooth, ConnectsSendsReceivesAndTellsTheEnd) {
    EmulatedTcpDevice device;
    SocketHandle link = socketCreate();
    ASSERT_NE(link, kNoSocket);
    ASSERT_TRUE(socketConnect(link, EmulatedTcpDevice::kAddress));
    SOCKET peer = device.accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    EXPECT_EQ(socketSend(link, "UNLOGALL COM1\r\n", 15), 15);
    char bytes[64] = {};
    EXPECT_EQ(recv(peer, bytes, sizeof bytes, 0), 15);
    EXPECT_EQ(socketRecv(link, bytes, sizeof bytes, 100).status, ReceiveStatus::TimedOut);
    send(peer, "<OK", 3, 0);
    int waiting = 0;
    // Bytes sent over loopback need not be there at once, so this polls for up to about a second
    // (100 times 10 ms).
    for (int i = 0; i < 100 && waiting == 0; ++i) {
        ASSERT_TRUE(socketBytesWaiting(link, &waiting));
        if (waiting == 0) Sleep(10);
    }
    EXPECT_EQ(waiting, 3);
    SocketReceive received = socketRecv(link, bytes, sizeof bytes, 1000);
    EXPECT_EQ(received.status, ReceiveStatus::Received);
    EXPECT_EQ(received.count, 3);
    // Only the sending half is shut, which the receiver sees as an orderly end; that must read as
    // PeerClosed, not as Failed.
    shutdown(peer, SD_SEND);
    EXPECT_EQ(socketRecv(link, bytes, sizeof bytes, 1000).status, ReceiveStatus::PeerClosed);
    socketClose(link);
    EXPECT_EQ(socketRecv(link, bytes, sizeof bytes, 10).status, ReceiveStatus::Failed)
        << "a closed handle reaches nothing";

    SocketHandle absent = socketCreate();
    EXPECT_FALSE(socketConnect(absent, 0x0000000000AA)) << "no entry, no device";
    socketClose(absent);
}

TEST(Win32EmulatedBluetooth, ACloseAndAStopEachWakeABlockedRecvAtOnce) {
    EmulatedTcpDevice device;
    SocketHandle link = socketCreate();
    ASSERT_TRUE(socketConnect(link, EmulatedTcpDevice::kAddress));
    ASSERT_NE(device.accept(), INVALID_SOCKET);
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    std::thread closer([&] {
        Sleep(100);
        socketClose(link);
    });
    char bytes[8];
    // No time limit is given, so only the close from the other thread can end this call.
    EXPECT_EQ(socketRecv(link, bytes, sizeof bytes).status, ReceiveStatus::Failed);
    closer.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    SocketHandle second = socketCreate();
    // Nobody accepts this connection: the listener's queue completes it, and the reader only needs
    // a link on which nothing arrives.
    ASSERT_TRUE(socketConnect(second, EmulatedTcpDevice::kAddress));
    std::atomic<bool> returned{false};
    WorkerThread* reader = startWorker([&] {
        char byte;
        (void)socketRecv(second, &byte, 1);
        // Reached only if the receive returns normally. The stop leaves the lambda from inside the
        // call, so the flag stays false.
        returned = true;
    });
    Sleep(100);
    start = Clock::now();
    requestStop(reader);
    joinWorker(reader);
    EXPECT_FALSE(returned) << "the stop ends the worker at the checkpoint after the woken call";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    socketClose(second);
}

// A reply pause on the link ends when bytes arrive; one that sees nothing
// lasts its bound, and so does one on a link whose peer has closed. A peek
// shows what waits and leaves it for the receive.
TEST(Win32EmulatedBluetooth, AWaitForDataEndsWhenBytesArriveAndAPeekLeavesThemQueued) {
    EmulatedTcpDevice device;
    SocketHandle link = socketCreate();
    ASSERT_TRUE(socketConnect(link, EmulatedTcpDevice::kAddress));
    SOCKET peer = device.accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    char bytes[8] = {};
    EXPECT_EQ(socketPeek(link, bytes, sizeof bytes), 0) << "nothing there, and no wait for it";
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(socketWaitReadable(link, 200));
    // The bound is 50 ms below the pause asked for, to allow for coarse timer ticks.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150))
        << "nothing came: the whole pause";

    std::thread box([&] {
        Sleep(100);
        send(peer, "<OK", 3, 0);
    });
    start = Clock::now();
    // The limit is 20 s but the check below allows 10, so a wait that ran to its limit would fail
    // even if it returned true.
    EXPECT_TRUE(socketWaitReadable(link, 20000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "the reply ended the pause";
    box.join();
    int waiting = 0;
    // The wait may end on the first byte; the exact counts below need all three.
    for (int i = 0; i < 100 && waiting < 3; ++i) {
        ASSERT_TRUE(socketBytesWaiting(link, &waiting));
        if (waiting < 3) Sleep(10);
    }
    // The second look finds the same three bytes only if the first left them queued. Clearing the
    // buffer supplies the terminator for the string comparison.
    for (int look = 0; look < 2; ++look) {
        std::memset(bytes, 0, sizeof bytes);
        EXPECT_EQ(socketPeek(link, bytes, sizeof bytes), 3);
        EXPECT_STREQ(bytes, "<OK");
    }
    EXPECT_EQ(socketPeek(link, bytes, 2), 2) << "no more than the room";
    ASSERT_TRUE(socketBytesWaiting(link, &waiting));
    EXPECT_EQ(waiting, 3) << "peeks take nothing";
    std::memset(bytes, 0, sizeof bytes);
    SocketReceive received = socketRecv(link, bytes, sizeof bytes, 1000);
    EXPECT_EQ(received.status, ReceiveStatus::Received);
    EXPECT_EQ(received.count, 3);
    EXPECT_STREQ(bytes, "<OK");
    EXPECT_EQ(socketPeek(link, bytes, sizeof bytes), 0);

    shutdown(peer, SD_SEND);
    start = Clock::now();
    // A closed peer makes a socket readable at once in Winsock. If the wait took that for data, a
    // caller's reply pauses would shrink to nothing.
    EXPECT_FALSE(socketWaitReadable(link, 200));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150))
        << "a closed peer: the whole pause";
    EXPECT_EQ(socketPeek(link, bytes, sizeof bytes), 0);
    socketClose(link);
    EXPECT_EQ(socketPeek(link, bytes, sizeof bytes), -1) << "a closed handle shows nothing";
}

// A wait for data stands for a pause: a pause of the worker takes effect
// during it, as during a sleep, and a stop ends it at once.
TEST(Win32EmulatedBluetooth, AWaitForDataLetsAPauseTakeEffectAndAStopEndIt) {
    EmulatedTcpDevice device;
    SocketHandle link = socketCreate();
    ASSERT_TRUE(socketConnect(link, EmulatedTcpDevice::kAddress));
    ASSERT_NE(device.accept(), INVALID_SOCKET);
    std::atomic<bool> returned{false};
    WorkerThread* waiter = startWorker([&] {
        (void)socketWaitReadable(link, 60000);
        returned = true;
    });
    ASSERT_NE(waiter, nullptr);
    Sleep(200);  // into the wait, past the checkpoint before it
    // The worker's wait lasts 60 s and this call allows 5, so success cannot come from the wait
    // having run out.
    EXPECT_TRUE(pauseWorker(waiter, 5000)) << "the waiting worker counts as parked";
    resumeWorker(waiter);
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    requestStop(waiter);
    joinWorker(waiter);
    EXPECT_FALSE(returned) << "the stop ends the worker at the checkpoint after the woken wait";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    socketClose(link);
}

TEST(Win32EmulatedBluetooth, TheSearchListsTheNeighbourhoodInAddressOrderWithNames) {
    EmulatedTcpDevice device;
    BtInquiry* inquiry = btInquiryBegin();
    ASSERT_NE(inquiry, nullptr);
    FoundDevice found;
    // The one entry in the folder gives one device; the newline that ends its name file is not
    // part of the name.
    ASSERT_TRUE(btInquiryNext(inquiry, &found));
    EXPECT_EQ(found.address, EmulatedTcpDevice::kAddress);
    EXPECT_TRUE(found.hasName);
    EXPECT_EQ(found.name, u"GPS1 rover");
    EXPECT_FALSE(btInquiryNext(inquiry, &found));
    btInquiryEnd(inquiry);
    EXPECT_TRUE(setRadioMode(1)) << "no radio to switch";
    EXPECT_TRUE(bluetoothStackReady());
}

// A fake Bluetooth stack: two devices in reverse order, one without a name;
// one radio that records the mode call.
struct FakeStack {
    // The table holds plain function pointers without a context argument, so the fake's state is
    // static. It outlives a test, and a test that changes it has to set it back.
    static inline int nextCalls = 0;
    static inline DWORD beginFlags = 0;
    static inline bool radioPresent = true;
    // -1 means that no mode call has come yet; afterwards it is 0 or 1.
    static inline int enabled = -1;
    static inline int closed = 0;

    static INT WSAAPI begin(LPWSAQUERYSETW restrictions, DWORD flags, LPHANDLE lookup) {
        beginFlags = flags;
        EXPECT_EQ(restrictions->dwNameSpace, static_cast<DWORD>(NS_BTH));
        *lookup = reinterpret_cast<HANDLE>(7);
        nextCalls = 0;
        return 0;
    }
    static INT WSAAPI next(HANDLE, DWORD, LPDWORD length, LPWSAQUERYSETW results) {
        // The result carries pointers into these arrays, so they must outlive the call. Each
        // device has its own slot, and the second call leaves the first device's data intact.
        static SOCKADDR_BTH addresses[2];
        static CSADDR_INFO info[2];
        static wchar_t name[] = L"GPS2 base";
        if (nextCalls >= 2) {
            // Reports the end as WSALookupServiceNext does: SOCKET_ERROR, with the reason in the
            // last error.
            WSASetLastError(WSA_E_NO_MORE);
            return SOCKET_ERROR;
        }
        int i = nextCalls++;
        EXPECT_GE(*length, sizeof(WSAQUERYSETW));
        *results = WSAQUERYSETW{};
        results->dwSize = sizeof *results;
        addresses[i] = SOCKADDR_BTH{};
        addresses[i].addressFamily = AF_BTH;
        addresses[i].btAddr = i == 0 ? 0x00AABBCCDDEEull : 0x000102030405ull;
        info[i] = CSADDR_INFO{};
        info[i].RemoteAddr.lpSockaddr = reinterpret_cast<LPSOCKADDR>(&addresses[i]);
        info[i].RemoteAddr.iSockaddrLength = sizeof addresses[i];
        results->lpcsaBuffer = &info[i];
        results->dwNumberOfCsAddrs = 1;
        // The device with the higher address comes first and has the name; the lower one comes
        // second with none.
        results->lpszServiceInstanceName = i == 0 ? name : nullptr;
        return 0;
    }
    static INT WSAAPI end(HANDLE lookup) {
        EXPECT_EQ(lookup, reinterpret_cast<HANDLE>(7));
        return 0;
    }
    static HANDLE firstRadio() { return radioPresent ? reinterpret_cast<HANDLE>(9) : nullptr; }
    static bool enable(HANDLE radio, bool on) {
        EXPECT_EQ(radio, reinterpret_cast<HANDLE>(9));
        enabled = on;
        return true;
    }
    static void close(HANDLE) { ++closed; }
    static constexpr BthApi api = {begin, next, end, firstRadio, enable, close};
};

TEST(Win32WinsockBluetooth, TheInquiryAsksAFreshSearchAndListsInAddressOrder) {
    setenv("GNSSLINK_BLUETOOTH", "winsock", 1);
    chooseBluetoothBackend();
    setBthApi(&FakeStack::api);
    BtInquiry* inquiry = btInquiryBegin();
    ASSERT_NE(inquiry, nullptr);
    // LUP_FLUSHCACHE asks Winsock for a new search instead of remembered devices.
    EXPECT_TRUE(FakeStack::beginFlags & LUP_FLUSHCACHE);
    EXPECT_TRUE(FakeStack::beginFlags & LUP_RETURN_ADDR);
    FoundDevice found;
    ASSERT_TRUE(btInquiryNext(inquiry, &found));
    // The stack returned this device second, so the inquiry must have gathered both before it
    // handed out the first.
    EXPECT_EQ(found.address, 0x000102030405ull);
    EXPECT_FALSE(found.hasName);
    ASSERT_TRUE(btInquiryNext(inquiry, &found));
    EXPECT_EQ(found.address, 0x00AABBCCDDEEull);
    EXPECT_EQ(found.name, u"GPS2 base");
    EXPECT_FALSE(btInquiryNext(inquiry, &found));
    btInquiryEnd(inquiry);

    FakeStack::closed = 0;
    EXPECT_TRUE(setRadioMode(1));
    EXPECT_EQ(FakeStack::enabled, 1);
    EXPECT_TRUE(bluetoothStackReady());
    // One release for the mode call and one for the readiness check, each of which fetched the
    // radio itself.
    EXPECT_EQ(FakeStack::closed, 2) << "every radio handle is released";
    // Without a radio both calls fail here, whereas the emulated backend reports success with
    // none.
    FakeStack::radioPresent = false;
    EXPECT_FALSE(setRadioMode(1));
    EXPECT_FALSE(bluetoothStackReady());
    FakeStack::radioPresent = true;
    setBthApi(nullptr);
    unsetenv("GNSSLINK_BLUETOOTH");
    chooseBluetoothBackend();
}

}  // namespace
