// SPDX-License-Identifier: BSD-2-Clause
// The Qt 6 Widgets view of the dialog model, built as a module of its own
// (libgnsslink-qt.so) that the library loads when dialogs are shown with
// GNSSLINK_UI=qt. When the host has no QApplication, the view runs one on a
// thread of its own while dialogs are shown.
//
// Each dialog becomes a window laid out from its template: dialog units are
// turned into pixels as Windows does for the template's font. The window
// shows the model's state and hands every user action to the model, which
// decides (a radio button is checked because the model checked it). The
// shell's title-bar look is a header strip at the top: the caption and, as
// the dialog's initialisation asks, an "OK" (done) or "✕" (cancel) button
// big enough for a finger; a full-screen dialog fills the screen and the
// on-screen keyboard is put away when asked.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/dialog_model.h"

namespace {

QString toQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string fromQString(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<size_t>(text.size()));
}

// Dialog base units of a font, as Windows computes them: half the rounded
// average width of the 52 letters, and the font's height.
struct BaseUnits {
    int x;
    int y;
};

BaseUnits baseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

// Dialog units to pixels, rounded as Windows' MulDiv rounds.
QRect pixelRect(const BaseUnits& units, int x, int y, int cx, int cy) {
    auto horizontal = [&](int v) { return (v * units.x + 2) / 4; };
    auto vertical = [&](int v) { return (v * units.y + 4) / 8; };
    return QRect(horizontal(x), vertical(y), horizontal(cx), vertical(cy));
}

// The template's font: "MS Shell Dlg" is the Windows name of the system's
// sans-serif dialog font, so any sans-serif face stands for it.
QFont templateFont(const DialogTemplate& dialog) {
    QFont font(toQString(dialog.fontName));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialog.fontPoints);
    return font;
}

constexpr int kHeaderButtonMinimum = 44;  // pixels: a fingertip

class QtView;

class DialogWindow final : public QWidget {
public:
    DialogWindow(QtView& view, DialogViewHost& host, HWND window, const DialogSnapshot& snapshot,
                 QWidget* parent);

    void refresh(int index);  // a control, or the header with -1
    void start();             // after the initialisation: show it

    QEventLoop* loop = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();  // the dialog procedure decides
        send(makeInput(UserInput::Close));
    }

private:
    QWidget* createControl(DialogViewHost& host, const ControlSnapshot& control, const BaseUnits& units);
    void apply(QWidget* widget, const ControlSnapshot& control);
    void toggled(int index);
    // Hands the model an action; false when it did not take it (or the
    // library is gone).
    bool send(const UserInput& input);

    QtView& view_;
    HWND window_;
    QLabel* caption_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* page_ = nullptr;
    std::vector<QWidget*> controls_;
    bool updating_ = false;  // applying the model: widget signals are not the user's
};

// The thread that runs the view's windows when the host has no QApplication
// of its own. It is started once and lives as long as the process; it holds
// a QApplication only while a session is open (a dialog or a message box is
// shown), and every Qt object of the view, that application included, is
// made, used and destroyed on it. Between sessions it waits outside Qt, so
// whatever ends the process (an exit without DllUnload, in whatever order
// the exit handlers of Qt and of the library run) finds no Qt object of the
// view alive and no Qt work under way.
//
// Work reaches the thread through a queue of its own, under its own lock,
// and an eventfd that wakes its event loop: nothing of the caller's goes
// through Qt's queue.
class GuiThread {
public:
    // Starts the QApplication on the thread and returns once it runs. Not on
    // the thread itself.
    void start() {
        std::unique_lock lock(mutex_);
        if (!started_) {
            wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            std::thread(&GuiThread::run, this).detach();
            started_ = true;
        }
        changed_.wait(lock, [this] { return state_ == State::Idle; });
        state_ = State::Starting;
        changed_.notify_all();
        changed_.wait(lock, [this] { return state_ != State::Starting; });
    }

    // Ends the QApplication once the work queued before has run, and returns
    // when it has been destroyed. Not on the thread itself.
    void stop() {
        std::unique_lock lock(mutex_);
        if (state_ != State::Running) return;
        work_.push_back([] { QCoreApplication::quit(); });
        state_ = State::Stopping;
        wake();
        changed_.wait(lock, [this] { return state_ == State::Idle; });
    }

    // Queues work for the thread; false, and dropped, when no QApplication
    // runs there (what it was for has gone with it).
    bool post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (state_ != State::Running) return false;
        work_.push_back(std::move(work));
        wake();
        return true;
    }

    bool isCurrent() {
        std::lock_guard lock(mutex_);
        return started_ && std::this_thread::get_id() == id_;
    }

private:
    enum class State { Idle, Starting, Running, Stopping };

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    }

    void run() {
        std::unique_lock lock(mutex_);
        id_ = std::this_thread::get_id();
        for (;;) {
            changed_.wait(lock, [this] { return state_ == State::Starting; });
            lock.unlock();
            runApplication();
            lock.lock();
            work_.clear();
            state_ = State::Idle;
            changed_.notify_all();
        }
    }

    void runApplication() {
        static int argc = 1;
        static char name[] = "gnsslink";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QSocketNotifier notifier(wakeFd_, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] { runQueued(); });
        {
            std::lock_guard lock(mutex_);
            state_ = State::Running;
            changed_.notify_all();
        }
        app.exec();
        // What the windows left for later goes before the application.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the work queued so far, one at a time and without the lock: work
    // may open a message box, whose event loop runs the work queued meanwhile.
    void runQueued() {
        uint64_t count;
        [[maybe_unused]] ssize_t got = read(wakeFd_, &count, sizeof count);
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (work_.empty()) return;
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::thread::id id_;
    int wakeFd_ = -1;
    State state_ = State::Idle;
    std::deque<std::function<void()>> work_;
};

// Every widget call runs on the GUI thread: the view's own (above) when the
// host has no QApplication, else the host's (the thread of its
// QApplication). A call from another thread is queued for it and never waits
// for it, except a message box, whose answer is needed, and the end of a
// session on the view's own thread, which waits for its QApplication to go.
// So the device search, its animation and the supervisor go on while the GUI
// thread is busy, and what they changed shows when its event loop runs
// again. Queued work finds its window by handle when it runs, so work for a
// dialog that has ended does nothing.
class QtView final : public DialogFrontEnd {
public:
    // The model of the library loaded now; nullptr when that library goes
    // away: its windows go too, and the work still queued for them finds
    // nothing.
    void attach(DialogViewHost* host) {
        std::map<HWND, DialogWindow*> left;
        {
            std::lock_guard lock(mutex_);
            host_ = host;
            if (!host) left.swap(windows_);
        }
        if (!left.empty()) post([left] { deleteWindows(left); });
    }

    DialogViewHost* host() {
        std::lock_guard lock(mutex_);
        return host_;
    }

    void dialogCreated(HWND window) override {
        beginSession();
        onGui([this, window] { create(window); });
    }

    void dialogStarted(HWND window) override {
        onGui([this, window] {
            if (DialogWindow* w = find(window)) w->start();
        });
    }

    void waitForInput(HWND window, const std::function<bool()>& ready) override {
        DialogWindow* w = onGuiThread() ? find(window) : nullptr;
        if (!w) {
            // Off the GUI thread, the GUI thread's event loop runs the windows.
            if (DialogViewHost* h = host()) h->waitForChange(ready, -1);
            return;
        }
        while (!ready()) {
            QEventLoop loop;
            w->loop = &loop;
            if (!ready()) loop.exec();
            w->loop = nullptr;
        }
    }

    // Queued also on the GUI thread: the loop to end may not run yet.
    void wake(HWND window) override {
        post([this, window] {
            DialogWindow* w = find(window);
            if (w && w->loop) w->loop->quit();
        });
    }

    void dialogEnding(HWND window, int) override { wake(window); }

    void controlChanged(HWND window, int index) override {
        onGui([this, window, index] {
            if (DialogWindow* w = find(window)) w->refresh(index);
        });
    }

    // Queued after the changes made before it, so it shows them all.
    void repaint(HWND window) override {
        onGui([this, window] {
            if (DialogWindow* w = find(window)) w->repaint();
        });
    }

    void dialogEnded(HWND window) override {
        onGui([this, window] {
            DialogWindow* w;
            {
                std::lock_guard lock(mutex_);
                auto it = windows_.find(window);
                if (it == windows_.end()) return;
                w = it->second;
                windows_.erase(it);
            }
            w->hide();
            delete w;
        });
        endSession();
    }

    // The one call that waits for the GUI thread from another: the answer
    // is the user's.
    int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   MessageBoxButtons buttons) override {
        beginSession();
        int answer = buttons == MessageBoxYesNo ? IDNO : IDOK;
        auto show = [&] { answer = runMessageBox(owner, text, caption, buttons); };
        if (onGuiThread()) {
            show();
        } else if (hostApplication_) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::BlockingQueuedConnection);
        } else {
            std::mutex shownMutex;
            std::condition_variable shownChanged;
            bool shown = false;
            bool posted = gui_.post([&] {
                show();
                std::lock_guard lock(shownMutex);
                shown = true;
                shownChanged.notify_all();
            });
            std::unique_lock lock(shownMutex);
            if (posted) shownChanged.wait(lock, [&] { return shown; });
        }
        endSession();
        return answer;
    }

    void bringDesktopToFront() override {}

    void endMessageBoxes() override {
        post([this] {
            if (openBox_) openBox_->reject();
        });
    }

    DialogWindow* find(HWND window) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(window);
        return it == windows_.end() ? nullptr : it->second;
    }

private:
    // A nested dialog's window is a child of its owner's and goes with it.
    static void deleteWindows(const std::map<HWND, DialogWindow*>& windows) {
        std::vector<QPointer<DialogWindow>> left(windows.size());
        std::transform(windows.begin(), windows.end(), left.begin(), [](const auto& w) { return w.second; });
        for (const QPointer<DialogWindow>& w : left) delete w.data();
    }

    // A session lasts while a dialog or a message box is shown. The first
    // one finds out whose QApplication shows them: the host's, when it has
    // one, else one that the view's own GUI thread starts. When the last one
    // ends, that application goes, with the windows still left, before this
    // returns.
    void beginSession() {
        std::lock_guard lock(sessionMutex_);
        if (sessions_++ > 0) return;
        // The view's own thread holds no application now, so any there is is
        // the host's.
        hostApplication_ = QCoreApplication::instance() != nullptr;
        if (!hostApplication_) gui_.start();
    }

    void endSession() {
        std::lock_guard lock(sessionMutex_);
        if (--sessions_ > 0 || hostApplication_) return;
        gui_.post([this] {
            std::map<HWND, DialogWindow*> left;
            {
                std::lock_guard windowsLock(mutex_);
                left.swap(windows_);
            }
            deleteWindows(left);
        });
        gui_.stop();
    }

    bool onGuiThread() {
        if (!hostApplication_) return gui_.isCurrent();
        QCoreApplication* app = QCoreApplication::instance();
        return !app || QThread::currentThread() == app->thread();
    }

    template <class Work>
    void post(Work work) {
        if (!hostApplication_) {
            gui_.post(std::move(work));
        } else if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        }
    }

    // Runs work at once on the GUI thread, else queues it for that thread.
    template <class Work>
    void onGui(Work work) {
        if (onGuiThread()) {
            work();
        } else {
            post(std::move(work));
        }
    }

    void create(HWND window) {
        DialogViewHost* h = host();
        if (!h) return;
        if (!widgetsAvailable()) {
            h->userInput(window, makeInput(UserInput::Close));
            return;
        }
        DialogSnapshot snapshot;
        if (!h->snapshot(window, &snapshot)) return;
        QWidget* parent = find(snapshot.owner);
        auto* w = new DialogWindow(*this, *h, window, snapshot, parent);
        std::lock_guard lock(mutex_);
        windows_[window] = w;
    }

    int runMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                      MessageBoxButtons buttons) {
        int answer = buttons == MessageBoxYesNo ? IDNO : IDOK;
        if (!widgetsAvailable()) return answer;
        QMessageBox box(find(owner));
        box.setObjectName("messageBox");
        box.setWindowTitle(toQString(caption));
        box.setText(toQString(text));
        QPushButton* yes = nullptr;
        if (buttons == MessageBoxYesNo) {
            yes = box.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
            yes->setObjectName("messageBoxYes");
            box.addButton(QStringLiteral("No"), QMessageBox::NoRole)->setObjectName("messageBoxNo");
        } else {
            box.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole)
                ->setObjectName("messageBoxOk");
        }
        openBox_ = &box;
        box.exec();
        openBox_ = nullptr;
        return yes && box.clickedButton() == yes ? IDYES : answer;
    }

    // The host's application may have no widgets.
    bool widgetsAvailable() {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
        if (DialogViewHost* h = host()) h->reportProblem("the host's Qt application has no widgets; the dialog is closed");
        return false;
    }

    std::mutex mutex_;
    DialogViewHost* host_ = nullptr;
    std::map<HWND, DialogWindow*> windows_;
    QMessageBox* openBox_ = nullptr;  // GUI thread only
    std::mutex sessionMutex_;         // held while a session's application starts or ends
    int sessions_ = 0;
    std::atomic<bool> hostApplication_{false};
    GuiThread gui_;
};

bool DialogWindow::send(const UserInput& input) {
    DialogViewHost* host = view_.host();
    return host && host->userInput(window_, input);
}

// The template belongs to the library, so the window keeps nothing of it.
DialogWindow::DialogWindow(QtView& view, DialogViewHost& host, HWND window,
                           const DialogSnapshot& snapshot, QWidget* parent)
    : QWidget(parent, Qt::Window), view_(view), window_(window) {
    const DialogTemplate& dialog = *snapshot.dialog;
    setObjectName(QStringLiteral("dialog%1").arg(dialog.id));
    setWindowTitle(toQString(dialog.caption));
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QFont font = templateFont(dialog);
    setFont(font);
    BaseUnits units = baseUnitsOf(font);

    // The header over the template's area, as wide as it, at the top left
    // of the window (of the screen, for a full-screen dialog).
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setObjectName("column");
    outer->addWidget(column, 0, Qt::AlignLeft | Qt::AlignTop);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(column);
    header->setObjectName("header");
    header->setAutoFillBackground(true);
    QPalette band = header->palette();
    band.setColor(QPalette::Window, QColor(0, 60, 130));
    band.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(band);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 2, 2, 2);
    caption_ = new QLabel(toQString(dialog.caption), header);
    QFont bold = font;
    bold.setBold(true);
    bold.setPointSize(font.pointSize() + 2);
    caption_->setFont(bold);
    headerLayout->addWidget(caption_, 1);
    done_ = new QPushButton(QStringLiteral("OK"), header);
    done_->setObjectName("doneButton");
    cancel_ = new QPushButton(QStringLiteral("✕"), header);
    cancel_->setObjectName("cancelButton");
    for (QPushButton* button : {done_, cancel_}) {
        button->setFont(bold);
        button->setMinimumSize(kHeaderButtonMinimum, kHeaderButtonMinimum * 3 / 4);
        button->hide();
        headerLayout->addWidget(button);
    }
    connect(done_, &QPushButton::clicked, this,
            [this] { send(makeInput(UserInput::Command, -1, IDOK)); });
    connect(cancel_, &QPushButton::clicked, this,
            [this] { send(makeInput(UserInput::Command, -1, IDCANCEL)); });
    layout->addWidget(header);

    page_ = new QWidget(column);
    page_->setObjectName("page");
    QRect area = pixelRect(units, 0, 0, dialog.cx, dialog.cy);
    page_->setFixedSize(area.size());
    column->setFixedWidth(area.width());
    layout->addWidget(page_);

    for (const ControlSnapshot& control : snapshot.controls) {
        QWidget* widget = createControl(host, control, units);
        controls_.push_back(widget);
        if (widget) apply(widget, control);
    }
}

QWidget* DialogWindow::createControl(DialogViewHost& host, const ControlSnapshot& c,
                                     const BaseUnits& units) {
    const ControlTemplate& t = *c.control;
    QRect rect = pixelRect(units, t.x, t.y, t.cx, t.cy);
    QWidget* widget = nullptr;
    int index = c.index;
    switch (c.kind) {
        case ControlKind::Picture: {
            auto* label = new QLabel(page_);
            if (const BitmapResource* b = host.bitmap(t.imageId)) {
                QImage image = QImage::fromData(b->data, b->size, "BMP");
                label->setPixmap(QPixmap::fromImage(image).scaled(
                    rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
            widget = label;
            break;
        }
        case ControlKind::Text: {
            auto* label = new QLabel(page_);
            label->setWordWrap(true);
            label->setAlignment((textCentred(t) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
            if (t.style & kStyleBorder) label->setFrameStyle(QFrame::Box | QFrame::Plain);
            widget = label;
            break;
        }
        case ControlKind::GroupBox:
            widget = new QGroupBox(page_);
            break;
        case ControlKind::PushButton:
        case ControlKind::RadioButton:
        case ControlKind::CheckBox: {
            QAbstractButton* button = c.kind == ControlKind::PushButton    ? new QPushButton(page_)
                                      : c.kind == ControlKind::RadioButton ? static_cast<QAbstractButton*>(new QRadioButton(page_))
                                                                           : new QCheckBox(page_);
            if (c.kind == ControlKind::PushButton) {
                connect(button, &QAbstractButton::clicked, this,
                        [this, index] { send(makeInput(UserInput::Click, index)); });
            } else {
                // The model groups the radio buttons, not Qt.
                if (c.kind == ControlKind::RadioButton) button->setAutoExclusive(false);
                connect(button, &QAbstractButton::toggled, this, [this, index] { toggled(index); });
            }
            widget = button;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(page_);
            connect(list, &QListWidget::itemSelectionChanged, this, [this, list, index] {
                if (!updating_ && list->currentRow() >= 0)
                    send(makeInput(UserInput::Select, index, list->currentRow()));
            });
            widget = list;
            break;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(page_);
            // Any change of the selection, not only the user's pick.
            connect(combo, &QComboBox::currentIndexChanged, this, [this, index](int item) {
                if (!updating_ && item >= 0 && !send(makeInput(UserInput::Select, index, item)))
                    refresh(index);
            });
            // The template's height is that of the opened list.
            rect.setHeight(combo->sizeHint().height());
            widget = combo;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(page_);
            if (t.style & kEditPassword) edit->setEchoMode(QLineEdit::Password);
            // Any change of the text (typed, pasted, set by an input method
            // or an assistive tool) is the field's text; the model decides.
            connect(edit, &QLineEdit::textChanged, this, [this, index](const QString& text) {
                if (!updating_ && !send(makeInput(UserInput::Type, index, -1, fromQString(text))))
                    refresh(index);
            });
            widget = edit;
            break;
        }
        case ControlKind::Unknown:
            return nullptr;
    }
    widget->setObjectName(t.id >= 0 ? QStringLiteral("control%1").arg(t.id)
                                    : QStringLiteral("label%1").arg(index));
    widget->setGeometry(rect);
    return widget;
}

// However the check changed (a click, a key, an assistive tool's toggle or
// a program), it goes to the model as the click it stands for: the model
// toggles a check box and checks a radio button, and the button then shows
// what the model holds. A radio button is unchecked only by the model; a
// click on a checked one leaves it checked.
void DialogWindow::toggled(int index) {
    if (updating_) return;
    auto* button = qobject_cast<QAbstractButton*>(controls_[index]);
    ControlSnapshot c;
    DialogViewHost* host = view_.host();
    if (!host || !host->controlSnapshot(window_, index, &c) || button->isChecked() == c.checked)
        return;
    bool uncheckedRadio = c.kind == ControlKind::RadioButton && !button->isChecked();
    if (!send(makeInput(UserInput::Click, index)) || uncheckedRadio) refresh(index);
}

void DialogWindow::apply(QWidget* widget, const ControlSnapshot& c) {
    bool wasUpdating = updating_;
    updating_ = true;
    QString text = toQString(c.text);
    if (auto* label = qobject_cast<QLabel*>(widget); label && c.kind == ControlKind::Text) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
        button->setChecked(c.checked);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (edit->text() != text) edit->setText(text);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        QStringList items;
        for (const std::u16string& item : c.items) items << toQString(item);
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
        if (shown != items) {
            list->clear();
            list->addItems(items);
        }
        if (c.selected >= 0) {
            list->setCurrentRow(c.selected);
        } else {
            list->clearSelection();
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (const std::u16string& item : c.items) items << toQString(item);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
        }
        combo->setCurrentIndex(c.selected);
    }
    widget->setVisible(c.shown);
    widget->setEnabled(c.enabled);
    updating_ = wasUpdating;
}

void DialogWindow::refresh(int index) {
    if (index < 0) {
        DialogSnapshot s;
        DialogViewHost* host = view_.host();
        if (!host || !host->snapshot(window_, &s)) return;
        done_->setVisible(s.shellFlags & ShellDoneButton);
        cancel_->setVisible(s.shellFlags & ShellCancelButton);
        return;
    }
    ControlSnapshot c;
    DialogViewHost* host = view_.host();
    if (!host || index >= static_cast<int>(controls_.size()) || !controls_[index] ||
        !host->controlSnapshot(window_, index, &c))
        return;
    apply(controls_[index], c);
}

void DialogWindow::start() {
    refresh(-1);
    DialogSnapshot s;
    DialogViewHost* host = view_.host();
    unsigned flags = host && host->snapshot(window_, &s) ? s.shellFlags : 0;
    if (flags & ShellFullScreen) {
        showFullScreen();
    } else {
        adjustSize();
        show();
    }
    raise();
    activateWindow();
    if (flags & ShellInputPanelDown) QGuiApplication::inputMethod()->hide();
}

}  // namespace

// Each load of the library hands its model; the view outlives the library,
// since Qt cannot be unloaded once it has run.
extern "C" __attribute__((visibility("default"))) DialogFrontEnd* gnsslinkQtView(DialogViewHost* host) {
    static QtView* view = new QtView;
    view->attach(host);
    return host ? view : nullptr;
}
