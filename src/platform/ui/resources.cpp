// SPDX-License-Identifier: BSD-2-Clause
#include "platform/ui/resources.h"

#include <string_view>

// Looks up embedded dialog templates and bitmaps by number, and sorts a control into a ControlKind
// from its class name and the type bits of its style. The lookups scan the tables from the front,
// so the first entry wins if an id occurs twice.
const DialogTemplate* findDialogTemplate(int id) {
    for (int i = 0; i < dialogTemplateCount; ++i)
        if (dialogTemplates[i].id == id) return &dialogTemplates[i];
    return nullptr;
}

const BitmapResource* findBitmap(int id) {
    for (int i = 0; i < bitmapResourceCount; ++i)
        if (bitmapResources[i].id == id) return &bitmapResources[i];
    return nullptr;
}

namespace {

constexpr uint32_t kStaticTypeMask = 0x1F;  // SS_TYPEMASK
constexpr uint32_t kStaticBitmap = 0x0E;
constexpr uint32_t kButtonTypeMask = 0x0F;  // BS_TYPEMASK

ControlKind buttonKind(uint32_t style) {
    // The type shares the word with other style bits, so these are masked off first: 0x50010001 &
    // 0x0F gives 1, a push button.
    switch (style & kButtonTypeMask) {
        case 0x0:  // BS_PUSHBUTTON
        case 0x1:  // BS_DEFPUSHBUTTON
            return ControlKind::PushButton;
        case 0x3: return ControlKind::CheckBox;     // BS_AUTOCHECKBOX
        case 0x7: return ControlKind::GroupBox;     // BS_GROUPBOX
        case 0x9: return ControlKind::RadioButton;  // BS_AUTORADIOBUTTON
        default: return ControlKind::Unknown;
    }
}

}  // namespace

ControlKind controlKind(const ControlTemplate& control) {
    std::string_view cls = control.className;
    // Class names must match exactly, case included; "button" ends as Unknown.
    if (cls == "Static") {
        uint32_t type = control.style & kStaticTypeMask;
        if (type == kStaticBitmap) return ControlKind::Picture;
        return type <= 2 ? ControlKind::Text : ControlKind::Unknown;
    }
    if (cls == "Button") return buttonKind(control.style);
    if (cls == "ListBox") return ControlKind::ListBox;
    if (cls == "ComboBox") return ControlKind::ComboBox;
    if (cls == "Edit") return ControlKind::Edit;
    return ControlKind::Unknown;
}
