// Smoke run of the Qt view: selectDevices on the real library with
// GNSSLINK_UI=qt (offscreen), driven from a second thread through Qt's
// event queue the way a user would: open the search, run it on the emulated
// radio, assign a device as the base, press done. Then configureNtrip with a
// settings file: the main NTRIP dialog and its settings dialog, both left
// with their Cancel buttons. Saves screenshots of dialogs 102, 103, 105 and
// 107 into the folder given as the first argument.
//
// The host creates no QApplication: the view makes its own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <chrono>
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

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "qt_smoke_test: FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(1);
}

std::string makeTempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    return pattern;
}

// A device of the emulated radio: a listening socket and its name file.
void addDevice(const std::string& radio, const char* address, const char* name) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = radio + "/" + address;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
        fail("listen on " + path);
    std::ofstream(path + ".name") << name << "\n";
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
    later([=] {
        auto* b = child<QAbstractButton>(dialog, button);
        if (!b) fail(("no button " + dialog + "/" + button).toStdString());
        b->click();
    });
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

void userSteps() {
    waitFor("dialog 103", [] { return topLevel("dialog103") != nullptr; });
    waitFor("its labels", [] { return labelText("dialog103", "control1017") == "Sin asignar"; });
    click("dialog103", "control1008");  // "Seleccionar dispositivos"

    waitFor("dialog 102", [] { return topLevel("dialog102") != nullptr; });
    click("dialog102", "control1008");  // "Actualizar"
    waitFor("the devices found", [] {
        auto* list = child<QListWidget>("dialog102", "control1007");
        auto* refresh = child<QWidget>("dialog102", "control1008");
        return list && list->count() == 2 && refresh->isEnabled() &&
               child<QWidget>("dialog102", "control1009")->isVisible();
    });
    onGui([] {
        auto* list = child<QListWidget>("dialog102", "control1007");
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

// The main NTRIP dialog with a current selection, and its settings dialog.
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
    click("dialog107", "control1002");  // "Cancelar"
    waitFor("dialog 107 to close", [] { return topLevel("dialog107") == nullptr; });
    click("dialog105", "control1002");  // "Cancelar"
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
    std::string card = makeTempDir("gnsslink-qt-card");
    std::string radio = makeTempDir("gnsslink-qt-radio");
    fs::create_directories(card + "/Program Files/VarnelGPS");
    addDevice(radio, "001122334455", "GPS Base");
    addDevice(radio, "0011223344AA", "GPS Rover");
    setenv("GNSSLINK_STORAGE_CARD", card.c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio).c_str(), 1);
    setenv("GNSSLINK_UI", "qt", 1);
    // Nothing is saved in this run, but a key never goes to the user's home.
    std::string keys = makeTempDir("gnsslink-qt-key");
    setenv("GNSSLINK_KEY_FILE", (keys + "/credentials.key").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    std::thread user(userSteps);
    int result = selectDevices(nullptr);
    user.join();

    if (result != 0) fail("selectDevices returned " + std::to_string(result));
    std::string pairing = readFile(card + "/Program Files/VarnelGPS/btaddrs");
    if (pairing.size() != 72) fail("the pairing file has " + std::to_string(pairing.size()) + " bytes");
    if (pairing.compare(0, 8, std::string("\x55\x44\x33\x22\x11\x00\x00\x00", 8)) != 0)
        fail("the base address was not saved");
    if (pairing.compare(24, 4, std::string("G\0P\0", 4)) != 0) fail("the base name was not saved");
    if (checkBaseStatus() != GNSSLINK_BT_CONNECT) fail("the base is not connecting");

    std::ofstream(card + "/Program Files/VarnelGPS/ntripcfg.txt", std::ios::binary) << kSettingsFile;
    std::thread ntripUser(ntripSteps);
    result = configureNtrip(nullptr, 1);
    ntripUser.join();
    if (result != 0) fail("configureNtrip returned " + std::to_string(result));
    fs::remove_all(card);
    fs::remove_all(radio);
    fs::remove_all(keys);
    std::printf("qt_smoke_test: passed\n");
    return 0;
}
