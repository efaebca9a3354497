// SPDX-License-Identifier: BSD-2-Clause
// The library's own resources: the dialog templates of resources/dialogs.rc
// and the bitmaps it names, embedded at build time by
// resources/embed_resources.py.
#pragma once

#include <cstdint>
#include <string_view>

// Styles of the resource-script language that the model acts on.
constexpr uint32_t kStyleVisible = 0x10000000;   // WS_VISIBLE
constexpr uint32_t kStyleDisabled = 0x08000000;  // WS_DISABLED
constexpr uint32_t kStyleBorder = 0x00800000;    // WS_BORDER
constexpr uint32_t kStyleGroup = 0x00020000;     // WS_GROUP
constexpr uint32_t kListNotify = 0x0001;         // LBS_NOTIFY
constexpr uint32_t kListSort = 0x0002;           // LBS_SORT
constexpr uint32_t kEditPassword = 0x0020;       // ES_PASSWORD

struct ControlTemplate {
    int id;                 // control number; -1 for labels and frames
    const char16_t* text;   // initial text
    int imageId;            // bitmap of a picture, else 0
    const char* className;  // "Static", "Button", "ListBox", "ComboBox", "Edit"
    uint32_t style;
    uint32_t exStyle;
    int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    int id;
    uint32_t style;
    uint32_t exStyle;
    int x, y, cx, cy;  // dialog units
    const char16_t* caption;
    int fontPoints;
    const char16_t* fontName;
    const ControlTemplate* controls;  // in template (tab and group) order
    int controlCount;
};

struct BitmapResource {
    int id;
    const unsigned char* data;  // a whole BMP file
    int size;
};

// The generated tables.
extern const DialogTemplate dialogTemplates[];
extern const int dialogTemplateCount;
extern const BitmapResource bitmapResources[];
extern const int bitmapResourceCount;

// nullptr when the library has no such template / bitmap.
const DialogTemplate* findDialogTemplate(int id);
const BitmapResource* findBitmap(int id);

// What a control is, from its class and style.
enum class ControlKind {
    Picture,
    Text,          // left or centred static text
    GroupBox,
    PushButton,
    RadioButton,   // automatic radio button
    CheckBox,      // automatic check box
    ListBox,
    ComboBox,      // drop-down list
    Edit,
    Unknown,
};
ControlKind controlKind(const ControlTemplate& control);
// True for centred static text (SS_CENTER among the static types).
inline bool textCentred(const ControlTemplate& control) {
    return std::string_view(control.className) == "Static" && (control.style & 0x1F) == 0x01;
}
