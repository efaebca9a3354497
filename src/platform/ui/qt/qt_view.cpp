// The Qt 6 Widgets view of the dialog model, built as a module of its own
// (libgnsslink-qt.so) that the library loads when dialogs are shown with
// GNSSLINK_UI=qt. It creates the QApplication when the host has none.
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
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <mutex>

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

// Every widget call runs on the GUI thread (the thread of the
// QApplication). A call from another thread is queued for it and never waits
// for it, except a message box, whose answer is needed: so the device search,
// its animation and the supervisor go on while the GUI thread is blocked,
// also in a call into the library that waits for them, and what they changed
// shows when its event loop runs again. Queued work finds its window by
// handle when it runs, so work for a dialog that has ended does nothing.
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
        // Without an application Qt has already taken its windows down.
        if (left.empty() || !QCoreApplication::instance()) return;
        onGui([left] {
            for (auto& [window, w] : left) delete w;
        });
    }

    DialogViewHost* host() {
        std::lock_guard lock(mutex_);
        return host_;
    }

    void dialogCreated(HWND window) override {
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
    }

    // The one call that waits for the GUI thread from another: the answer
    // is the user's.
    int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   MessageBoxButtons buttons) override {
        int answer = buttons == MessageBoxYesNo ? IDNO : IDOK;
        auto show = [&] { answer = runMessageBox(owner, text, caption, buttons); };
        if (onGuiThread()) {
            show();
        } else {
            QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::BlockingQueuedConnection);
        }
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
    static bool onGuiThread() {
        QCoreApplication* app = QCoreApplication::instance();
        return !app || QThread::currentThread() == app->thread();
    }

    template <class Work>
    static void post(Work work) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }

    // Runs work at once on the GUI thread, else queues it for that thread.
    template <class Work>
    static void onGui(Work work) {
        if (onGuiThread()) {
            work();
        } else {
            post(std::move(work));
        }
    }

    void create(HWND window) {
        DialogViewHost* h = host();
        if (!h) return;
        if (!ensureApplication()) {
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
        if (!ensureApplication()) return answer;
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

    bool ensureApplication() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "gnsslink";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);  // lives as long as the process
        }
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            if (DialogViewHost* h = host()) h->reportProblem("the host's Qt application has no widgets; the dialog is closed");
            return false;
        }
        return true;
    }

    std::mutex mutex_;
    DialogViewHost* host_ = nullptr;
    std::map<HWND, DialogWindow*> windows_;
    QMessageBox* openBox_ = nullptr;  // GUI thread only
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
