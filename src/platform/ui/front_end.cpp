// SPDX-License-Identifier: BSD-2-Clause
// Which front end shows the dialogs: the attached headless driver, else the
// one GNSSLINK_UI names ("qt" when a display is set, else "headless";
// "script:PATH" for the script front end; "script:PATH|qt" or
// "script:PATH|headless" for the script front end when PATH exists as a
// dialog opens, the other one otherwise). The Qt view is a module of its
// own, libgnsslink-qt.so, loaded on first use, so the library itself never
// links Qt. It is a private plug-in of the library, found relative to it:
// installed in the folder gnsslink0/ next to the library, in the build tree
// right beside it; never on the loader's path.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/ui/dialog_model.h"

DialogFrontEnd* attachedDriverFrontEnd();  // headless_driver.cpp

namespace {

constexpr const char* kQtModuleName = "libgnsslink-qt.so";

// The folder of the real file of the object that holds this code (the
// library, or a program linked with it statically), with a trailing slash;
// empty when unknown. The host may have reached the library through a
// symbolic link elsewhere: its private folder lies beside the file itself.
std::string ownFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&chooseFrontEnd), &info) || !info.dli_fname) return {};
    char* real = realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    std::free(real);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Opens the view module from the library's private folder, else (the build
// tree) from beside the library; null with a message when neither loads.
void* openQtModule(std::string* path) {
    const std::string folder = ownFolder();
    if (folder.empty()) {
        logEvent(LogLevel::Error, "dialogs", "the Qt dialog view cannot be found: the library's folder is unknown");
        return nullptr;
    }
    std::string errors;
    for (const std::string& candidate :
         {folder + GNSSLINK_PRIVATE_FOLDER "/" + kQtModuleName, folder + kQtModuleName}) {
        *path = candidate;
        if (void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return module;
        errors += errors.empty() ? "" : "; ";
        errors += dlerror();
    }
    logEvent(LogLevel::Error, "dialogs", "the Qt dialog view could not be loaded: " + errors);
    return nullptr;
}

// The loaded view module. The module outlives this library (Qt cannot be
// unloaded once it has run, and the view's GUI thread lives as long as the
// process), so it is never unloaded; when this library goes away the view is
// told to forget its model, and the next load of the library hands it the
// new one.
struct QtViewModule {
    QtViewEntry entry = nullptr;
    DialogFrontEnd* view = nullptr;
    ~QtViewModule() {
        if (entry) entry(nullptr);
    }
};

void loadQtView(QtViewModule* loaded) {
    std::string path;
    void* module = openQtModule(&path);
    if (!module) return;
    loaded->entry = reinterpret_cast<QtViewEntry>(dlsym(module, kQtViewEntryName));
    if (loaded->entry) loaded->view = loaded->entry(&dialogViewHost());
    if (!loaded->view) logEvent(LogLevel::Error, "dialogs", path + " has no usable Qt dialog view");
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
    if (DialogFrontEnd* script = combinedScriptFrontEnd(ui, {"qt", "headless"})) return script;
    if (ui == "qt") return qtView();
    if (ui.rfind("script:", 0) == 0 && ui.size() > 7) return scriptFrontEnd(ui.substr(7));
    if (ui != "headless")
        logEvent(LogLevel::Warning, "dialogs",
                 "GNSSLINK_UI=" + ui + " is none of qt, headless, script:PATH, script:PATH|qt, script:PATH|headless; "
                 "headless is used");
    return nullptr;
}
