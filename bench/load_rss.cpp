// What loading the library costs a host: the resident memory that dlopen
// and then DllLoad add, in KB (VmRSS), printed as "dlopen_kb N" and
// "dllload_kb N". Usage: load_rss path/to/libgnsslink.so
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_rss path/to/libgnsslink.so\n");
        return 2;
    }
    const long before = residentKb();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "load_rss: %s\n", dlerror());
        return 1;
    }
    const long opened = residentKb();
    auto load = reinterpret_cast<void (*)()>(dlsym(library, "DllLoad"));
    auto unload = reinterpret_cast<void (*)()>(dlsym(library, "DllUnload"));
    if (load == nullptr || unload == nullptr) {
        std::fprintf(stderr, "load_rss: no DllLoad/DllUnload\n");
        return 1;
    }
    load();
    // The supervisor's first round (its thread, the pairing file) settles.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long loaded = residentKb();
    unload();
    std::printf("dlopen_kb %ld\ndllload_kb %ld\n", opened - before, loaded - opened);
    return 0;
}
