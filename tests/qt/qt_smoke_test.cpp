// SPDX-License-Identifier: BSD-2-Clause
// Smoke run of the Qt view on the real library, loaded with dlopen as an
// application loads it, with GNSSLINK_UI=qt (offscreen), driven from a
// second thread through Qt's event queue the way a user would:
// - selectDevices: open the search and run it on the emulated radio while
//   one device's name is held back (a FIFO), so that the animation blinks;
//   then assign a device as the base and press done;
// - selectDevices again, unloaded by another thread while the search and its
//   animation still change the dialog;
// - the library unloaded (its addresses kept inaccessible) and loaded again,
//   then configureNtrip on the new load: the main NTRIP dialog and its
//   settings dialog, where the user name and the authentication box are
//   changed through the accessibility interface and saved with "Aceptar";
// - the library loaded through a symbolic link in another folder, and
//   unloaded by another thread while the NTRIP dialog is open.
// Every widget call must come from the GUI thread. Saves screenshots of
// dialogs 102, 103, 105 and 107 into the folder given as the first argument.
// A second argument names another copy of the library to run (an installed
// one, with its view module in its own folder).
//
// The host creates no QApplication: the view runs its own on a thread of its
// own, for as long as a dialog is shown.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "gnsslink/gnsslink.h"

namespace fs = std::filesystem;

namespace {

std::string screenshotDir = ".";
std::string libraryPath = GNSSLINK_LIBRARY_PATH;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "qt_smoke_test: FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(1);
}

bool offGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

template <class Function>
Function realQtFunction(const char* mangled) {
    void* real = dlsym(RTLD_NEXT, mangled);
    if (!real) fail(std::string("no ") + mangled + " in Qt");
    return reinterpret_cast<Function>(real);
}

}  // namespace

// Qt does not check that widgets are touched on their own thread, so this
// program stands in for the two calls that repaint a widget (it exports them,
// and the view's module binds to the program's definitions first), checks
// the thread and hands on to Qt's own.
void QWidget::update() {
    if (offGuiThread()) fail("a widget was updated off the GUI thread");
    static auto real = realQtFunction<void (*)(QWidget*)>("_ZN7QWidget6updateEv");
    real(this);
}

void QWidget::repaint() {
    if (offGuiThread()) fail("a widget was repainted off the GUI thread");
    static auto real = realQtFunction<void (*)(QWidget*)>("_ZN7QWidget7repaintEv");
    real(this);
}

namespace {

// libgnsslink.so, loaded as an application loads it.
struct Library {
    void* handle = nullptr;
    void (*DllLoad)() = nullptr;
    void (*DllUnload)() = nullptr;
    int (*checkBaseStatus)() = nullptr;
    int (*selectDevices)(HWND) = nullptr;
    int (*configureNtrip)(HWND, int) = nullptr;
};

template <class Function>
Function exported(void* handle, const char* mangled) {
    void* address = dlsym(handle, mangled);
    if (!address) fail(std::string("libgnsslink.so has no ") + mangled);
    return reinterpret_cast<Function>(address);
}

Library loadLibrary() {
    Library library;
    library.handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) fail(std::string("dlopen: ") + dlerror());
    library.DllLoad = exported<void (*)()>(library.handle, "_Z7DllLoadv");
    library.DllUnload = exported<void (*)()>(library.handle, "_Z9DllUnloadv");
    library.checkBaseStatus = exported<int (*)()>(library.handle, "_Z15checkBaseStatusv");
    library.selectDevices = exported<int (*)(HWND)>(library.handle, "_Z13selectDevicesP6HWND__");
    library.configureNtrip = exported<int (*)(HWND, int)>(library.handle, "_Z14configureNtripP6HWND__i");
    return library;
}

// The address range that the library's segments take.
struct MappedRange {
    uintptr_t start = 0;
    size_t length = 0;
};

MappedRange mappedRangeOf(void* symbol) {
    struct Search {
        uintptr_t symbol;
        MappedRange range;
    } search{reinterpret_cast<uintptr_t>(symbol), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            uintptr_t low = UINTPTR_MAX, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                low = std::min<uintptr_t>(low, info->dlpi_addr + segment.p_vaddr);
                high = std::max<uintptr_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
            }
            if (s->symbol < low || s->symbol >= high) return 0;
            uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            s->range.start = low & ~(page - 1);
            s->range.length = ((high + page - 1) & ~(page - 1)) - s->range.start;
            return 1;
        },
        &search);
    if (!search.range.length) fail("the library's segments were not found");
    return search.range;
}

// Unloads the library and keeps its former addresses inaccessible, so that
// whatever still points into it faults instead of finding a new load there.
void unloadLibrary(Library& library) {
    MappedRange range = mappedRangeOf(reinterpret_cast<void*>(library.DllLoad));
    if (dlclose(library.handle) != 0) fail(std::string("dlclose: ") + dlerror());
    void* reserved = mmap(reinterpret_cast<void*>(range.start), range.length, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (reserved != reinterpret_cast<void*>(range.start)) fail("libgnsslink.so stayed mapped after dlclose");
    library = Library{};
}

std::string makeTempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    return pattern;
}

// A device of the emulated radio: a listening socket.
void addDevice(const std::string& radio, const char* address) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = radio + "/" + address;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
        fail("listen on " + path);
}

// The base's name file is a FIFO: a search that reads it waits until
// releaseBaseName writes the name, as a slow radio keeps a search going.
std::string heldNameFile;

void releaseBaseName() {
    for (int waited = 0; waited < 20000; waited += 20) {
        int fd = open(heldNameFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const char name[] = "GPS Base\n";
            bool whole = write(fd, name, sizeof name - 1) == static_cast<ssize_t>(sizeof name - 1);
            close(fd);
            if (!whole) fail("writing the base's name");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail("no search read the base's name");
}

QApplication* application() {
    for (int waited = 0; waited < 20000; waited += 20) {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail("the view made no QApplication");
}

// Runs work on the GUI thread and waits for it.
void onGui(const std::function<void()>& work) {
    QMetaObject::invokeMethod(application(), work, Qt::BlockingQueuedConnection);
}

// Queues work for the GUI thread without waiting: a click may open a modal
// dialog that only this thread's later steps can close.
void later(const std::function<void()>& work) {
    QMetaObject::invokeMethod(application(), work, Qt::QueuedConnection);
}

// Once no dialog is shown the view's application is gone, and its windows
// with it.
void requireNoApplication(const std::string& after) {
    if (QCoreApplication::instance()) fail("the view's application outlived its dialogs after " + after);
}

QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

template <class T = QWidget>
T* child(const QString& dialog, const QString& name) {
    QWidget* d = topLevel(dialog);
    return d ? d->findChild<T*>(name) : nullptr;
}

template <class T = QWidget>
T* existingChild(const QString& dialog, const QString& name) {
    T* widget = child<T>(dialog, name);
    if (!widget) fail(("no control " + dialog + "/" + name).toStdString());
    return widget;
}

void waitFor(const char* what, const std::function<bool()>& condition) {
    for (int waited = 0; waited < 20000; waited += 20) {
        bool holds = false;
        onGui([&] { holds = condition(); });
        if (holds) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail(std::string("waiting for ") + what);
}

void click(const QString& dialog, const QString& button) {
    later([=] { existingChild<QAbstractButton>(dialog, button)->click(); });
}

void screenshot(const QString& dialog, const char* file) {
    onGui([&] {
        QWidget* column = topLevel(dialog)->findChild<QWidget*>("column");
        if (!column->grab().save(QString::fromStdString(screenshotDir + "/" + file)))
            fail(std::string("saving ") + file);
    });
}

QString labelText(const QString& dialog, const QString& name) {
    auto* label = child<QLabel>(dialog, name);
    return label ? label->text() : QString();
}

// The search pictures: the plain sign (1009) or the red-ringed one (1010),
// while the search runs ("Actualizar" disabled) or after it.
bool searchShows(const char* picture, bool searching) {
    QWidget* plain = child("dialog102", "control1009");
    QWidget* ringed = child("dialog102", "control1010");
    QWidget* refresh = child("dialog102", "control1008");
    if (!plain || !ringed || !refresh || refresh->isEnabled() == searching) return false;
    bool plainShown = std::string(picture) == "plain";
    return !plain->isHidden() == plainShown && !ringed->isHidden() == !plainShown;
}

void openSearch() {
    waitFor("dialog 103", [] { return topLevel("dialog103") != nullptr; });
    click("dialog103", "control1008");  // "Seleccionar dispositivos"
    waitFor("dialog 102", [] { return topLevel("dialog102") != nullptr; });
}

// A search that blinks while the base's name is held back, then an
// assignment.
void searchAndAssignSteps() {
    waitFor("dialog 103", [] { return topLevel("dialog103") != nullptr; });
    waitFor("its labels", [] { return labelText("dialog103", "control1017") == "Sin asignar"; });
    openSearch();
    click("dialog102", "control1008");  // "Actualizar"
    waitFor("the red-ringed sign while searching", [] { return searchShows("ringed", true); });
    waitFor("the plain sign while searching", [] { return searchShows("plain", true); });
    waitFor("the red-ringed sign again", [] { return searchShows("ringed", true); });
    releaseBaseName();
    waitFor("the devices found", [] {
        auto* list = child<QListWidget>("dialog102", "control1007");
        return list && list->count() == 2 && searchShows("plain", false);
    });
    onGui([] {
        auto* list = existingChild<QListWidget>("dialog102", "control1007");
        if (list->item(0)->text() != "GPS Base" || list->item(1)->text() != "GPS Rover")
            fail("the list shows " + list->item(0)->text().toStdString());
        list->setCurrentRow(0);
    });
    screenshot("dialog102", "dialog102.png");
    click("dialog102", "control1011");  // "Base"
    waitFor("the confirmation", [] {
        QWidget* box = QApplication::activeModalWidget();
        return box && box->objectName() == "messageBox" &&
               qobject_cast<QMessageBox*>(box)->text() == "Base asignada correctamente.";
    });
    later([] { QApplication::activeModalWidget()->findChild<QAbstractButton*>("messageBoxOk")->click(); });
    waitFor("the box to close", [] {
        QWidget* modal = QApplication::activeModalWidget();
        return !modal || modal->objectName() != "messageBox";
    });
    click("dialog102", "doneButton");
    waitFor("dialog 102 to close", [] { return topLevel("dialog102") == nullptr; });
    waitFor("the base's name", [] { return labelText("dialog103", "control1017") == "GPS Base"; });
    screenshot("dialog103", "dialog103.png");
    click("dialog103", "doneButton");
}

// A search starts and, while it still runs and its animation keeps changing
// the dialog, the host's other thread calls DllUnload, which waits for the
// search and ends both dialogs.
void unloadDuringSearchSteps(const Library& library) {
    openSearch();
    click("dialog102", "control1008");  // "Actualizar"
    waitFor("the search", [] { return searchShows("ringed", true); });
    std::thread release([] {
        // The animation blinks more than once meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        releaseBaseName();
    });
    library.DllUnload();
    release.join();
    // DllUnload has ended both dialogs: selectDevices returns without a click.
}

QAccessibleInterface* accessible(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (!face) fail("no accessibility interface for " + widget->objectName().toStdString());
    return face;
}

// The main NTRIP dialog with a current selection, and its settings dialog,
// where an assistive tool changes the user name and the authentication box.
void ntripSteps() {
    waitFor("dialog 105", [] { return topLevel("dialog105") != nullptr; });
    waitFor("its selection", [] {
        return labelText("dialog105", "control201") == QString::fromUtf8("Autorización: yes (jose)");
    });
    onGui([] {
        if (labelText("dialog105", "control1026") != QString::fromUtf8("Servidor: Caster España"))
            fail("dialog 105 shows " + labelText("dialog105", "control1026").toStdString());
    });
    screenshot("dialog105", "dialog105.png");
    click("dialog105", "control1000");  // "Configurar"
    waitFor("dialog 107", [] { return topLevel("dialog107") != nullptr; });
    screenshot("dialog107", "dialog107.png");
    onGui([] {
        accessible(existingChild("dialog107", "control1019"))->setText(QAccessible::Value, "maria");
        QAccessibleInterface* box = accessible(existingChild("dialog107", "control1025"));
        if (!box->actionInterface()) fail("the check box has no accessible actions");
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        if (existingChild<QLineEdit>("dialog107", "control1019")->text() != "maria" ||
            existingChild<QAbstractButton>("dialog107", "control1025")->isChecked())
            fail("the assistive changes do not show in dialog 107");
    });
    click("dialog107", "control1018");  // "Aceptar"
    waitFor("dialog 107 to close", [] { return topLevel("dialog107") == nullptr; });
    click("dialog105", "control1002");  // "Cancelar"
}

// Another thread of the host unloads the library while the NTRIP dialog is
// open on the GUI thread.
void unloadDuringNtripSteps(const Library& library) {
    waitFor("dialog 105", [] { return topLevel("dialog105") != nullptr; });
    library.DllUnload();
}

const char kSettingsFile[] =
    "<config>\r\n<current>\r\n<operator>0</operator>\r\n<server>1</server>\r\n"
    "<auth value=\"yes\">\r\n<user>jose</user>\r\n<password>s3creto</password>\r\n</auth>\r\n"
    "</current>\r\n<operators>\r\n<op num=0>\r\n<name>Movistar</name>\r\n"
    "<server>movistar.es</server>\r\n<user>MOVISTAR</user>\r\n<password>MOVISTAR</password>\r\n"
    "</op>\r\n</operators>\r\n<servers>\r\n<sv num=0>\r\n<name>Uno</name>\r\n"
    "<ip>10.0.0.1</ip>\r\n<port>2101</port>\r\n</sv>\r\n<sv num=1>\r\n"
    "<name>Caster Espa\xF1" "a</name>\r\n<ip>caster.example.es</ip>\r\n<port>2102</port>\r\n"
    "</sv>\r\n</servers>\r\n</config>\r\n";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) screenshotDir = argv[1];
    if (argc > 2) libraryPath = argv[2];
    std::string card = makeTempDir("gnsslink-qt-card");
    std::string radio = makeTempDir("gnsslink-qt-radio");
    std::string folder = card + "/Program Files/VarnelGPS";
    fs::create_directories(folder);
    addDevice(radio, "001122334455");
    heldNameFile = radio + "/001122334455.name";
    if (mkfifo(heldNameFile.c_str(), 0600) != 0) fail("mkfifo");
    addDevice(radio, "0011223344AA");
    std::ofstream(radio + "/0011223344AA.name") << "GPS Rover\n";
    setenv("GNSSLINK_STORAGE_CARD", card.c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio).c_str(), 1);
    setenv("GNSSLINK_UI", "qt", 1);
    // A key for the saved password that never goes to the user's home.
    std::string keys = makeTempDir("gnsslink-qt-key");
    setenv("GNSSLINK_KEY_FILE", (keys + "/credentials.key").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    Library library = loadLibrary();
    library.DllLoad();
    std::thread user(searchAndAssignSteps);
    int result = library.selectDevices(nullptr);
    user.join();
    if (result != 0) fail("selectDevices returned " + std::to_string(result));
    requireNoApplication("selectDevices");
    std::string pairing = readFile(folder + "/btaddrs");
    if (pairing.size() != 72) fail("the pairing file has " + std::to_string(pairing.size()) + " bytes");
    if (pairing.compare(0, 8, std::string("\x55\x44\x33\x22\x11\x00\x00\x00", 8)) != 0)
        fail("the base address was not saved");
    if (pairing.compare(24, 4, std::string("G\0P\0", 4)) != 0) fail("the base name was not saved");
    if (library.checkBaseStatus() != GNSSLINK_BT_CONNECT) fail("the base is not connecting");

    user = std::thread(unloadDuringSearchSteps, std::cref(library));
    result = library.selectDevices(nullptr);
    user.join();
    if (result != 0) fail("selectDevices returned " + std::to_string(result) + " after DllUnload");
    requireNoApplication("DllUnload during the search");
    unloadLibrary(library);

    library = loadLibrary();
    library.DllLoad();
    std::ofstream(folder + "/ntripcfg.txt", std::ios::binary) << kSettingsFile;
    user = std::thread(ntripSteps);
    result = library.configureNtrip(nullptr, 1);
    user.join();
    if (result != 0) fail("configureNtrip returned " + std::to_string(result));
    std::string saved = readFile(folder + "/ntripcfg.txt");
    if (saved.find("<auth value=\"no\">\r\n<user>maria</user>\r\n") == std::string::npos)
        fail("the settings file does not hold the changes:\n" + saved);
    library.DllUnload();
    unloadLibrary(library);

    // Reached through a symbolic link in another folder, the library finds
    // its view beside its real file; DllUnload ends the open dialog and the
    // library can be closed right after.
    std::string linked = makeTempDir("gnsslink-qt-link");
    fs::create_symlink(fs::absolute(libraryPath), linked + "/libgnsslink.so.0");
    libraryPath = linked + "/libgnsslink.so.0";
    library = loadLibrary();
    library.DllLoad();
    user = std::thread(unloadDuringNtripSteps, std::cref(library));
    result = library.configureNtrip(nullptr, 1);
    user.join();
    if (result != 0) fail("configureNtrip returned " + std::to_string(result) + " after DllUnload");
    requireNoApplication("DllUnload during the NTRIP dialog");
    unloadLibrary(library);
    fs::remove_all(linked);

    fs::remove_all(card);
    fs::remove_all(radio);
    fs::remove_all(keys);
    std::printf("qt_smoke_test: passed\n");
    return 0;
}
