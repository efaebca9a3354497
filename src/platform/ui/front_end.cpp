// Which front end shows the dialogs: the attached headless driver, else the
// one GNSSLINK_UI names ("qt" when a display is set, else "headless";
// "script:PATH" for the script front end). The Qt
// view is a module of its own, libgnsslink-qt.so, loaded on first use from
// the folder of the library (or through the loader's search path), so the
// library itself never links Qt.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/ui/dialog_model.h"

DialogFrontEnd* attachedDriverFrontEnd();  // headless_driver.cpp

namespace {

constexpr const char* kQtModuleName = "libgnsslink-qt.so";

// The folder of the object that holds this code (the library, or a program
// linked with it statically), with a trailing slash; empty when unknown.
std::string ownFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&chooseFrontEnd), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The loaded view module. The module outlives this library (Qt cannot be
// unloaded once it has run), so when this library goes away the view is
// told to forget its model; the next load of the library hands it the new
// one.
struct QtViewModule {
    QtViewEntry entry = nullptr;
    DialogFrontEnd* view = nullptr;
    ~QtViewModule() {
        if (entry) entry(nullptr);
    }
};

void loadQtView(QtViewModule* loaded) {
    std::string besideUs = ownFolder() + kQtModuleName;
    void* module = dlopen(besideUs.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) module = dlopen(kQtModuleName, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        logEvent(LogLevel::Error, "dialogs", std::string("the Qt dialog view could not be loaded: ") + dlerror());
        return;
    }
    loaded->entry = reinterpret_cast<QtViewEntry>(dlsym(module, kQtViewEntryName));
    if (loaded->entry) loaded->view = loaded->entry(&dialogViewHost());
    if (!loaded->view) logEvent(LogLevel::Error, "dialogs", besideUs + " has no usable Qt dialog view");
}

DialogFrontEnd* qtView() {
    static std::once_flag once;
    static QtViewModule loaded;
    std::call_once(once, [] { loadQtView(&loaded); });
    return loaded.view;
}

bool displayPresent() {
    return !platformSetting("DISPLAY", "").empty() || !platformSetting("WAYLAND_DISPLAY", "").empty();
}

}  // namespace

DialogFrontEnd* chooseFrontEnd() {
    if (DialogFrontEnd* driver = attachedDriverFrontEnd()) return driver;
    std::string ui = platformSetting("GNSSLINK_UI", displayPresent() ? "qt" : "headless");
    if (ui == "qt") return qtView();
    if (ui.rfind("script:", 0) == 0 && ui.size() > 7) return scriptFrontEnd(ui.substr(7));
    if (ui != "headless")
        logEvent(LogLevel::Warning, "dialogs",
                 "GNSSLINK_UI=" + ui + " is none of qt, headless, script:PATH; headless is used");
    return nullptr;
}
