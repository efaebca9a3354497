// SPDX-License-Identifier: BSD-2-Clause
// The embedded dialog templates and bitmaps: what the generator produced
// against the resource script it read, and against the dialogs the system
// needs (numbers, kinds, texts, rectangles, initial states).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/resources.h"

namespace {

using K = ControlKind;

// Makes template texts comparable with narrow strings. The text must be non-null and end in a zero
// unit; each unit is encoded by itself, so surrogate pairs are not joined.
std::string utf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: ú is 0xFA, which gives C3 BA.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Returns the first match as a pointer into the template's own table, or null if there is none.
// Several controls may share the number -1, so for it the text decides; for other numbers the text
// is ignored and callers pass "".
const ControlTemplate* findControl(const DialogTemplate& d, int id, const char* text) {
    for (int i = 0; i < d.controlCount; ++i) {
        const ControlTemplate& c = d.controls[i];
        if (c.id == id && (id != -1 || utf8(c.text) == text)) return &c;
    }
    return nullptr;
}

struct ExpectedDialog {
    int id, cx, cy;
    const char* caption;
};

const ExpectedDialog expectedDialogs[] = {
    {102, 156, 177, "Búsqueda"}, {103, 156, 177, "Configuración"}, {105, 159, 164, "Ntrip"},
    {106, 159, 164, "Ntrip"},    {107, 159, 164, "Ntrip"},         {108, 159, 164, "Ntrip"},
    {109, 159, 169, "Ntrip"},
};

// What the dialog procedures rely on: each control they address exists in
// its dialog with the kind they treat it as, and starts shown or hidden,
// enabled or not, as their logic assumes. (Texts and rectangles are checked
// against the resource script below.)
struct ExpectedControl {
    // A control is named by both numbers together: 1012 is a push button in dialog 102 and a radio
    // button in 103.
    int dialog, id;
    K kind;
    bool visible, enabled;
};

// Hidden at the start are picture 1010 in dialog 102, 1020 and 1018 in 103, and 1030 to 1034 in
// 105. Button 1000 of dialog 106 is the one entry that starts disabled.
const ExpectedControl expectedControls[] = {
    {102, 1009, K::Picture, true, true},     {102, 1010, K::Picture, false, true},
    {102, 1007, K::ListBox, true, true},     {102, 1011, K::PushButton, true, true},
    {102, 1012, K::PushButton, true, true},  {102, 1008, K::PushButton, true, true},

    {103, 1017, K::Text, true, true},        {103, 1016, K::Text, true, true},
    {103, 1012, K::RadioButton, true, true}, {103, 1013, K::RadioButton, true, true},
    {103, 1014, K::RadioButton, true, true}, {103, 1015, K::RadioButton, true, true},
    {103, 1021, K::Picture, true, true},     {103, 1020, K::Picture, false, true},
    {103, 1019, K::Picture, true, true},     {103, 1018, K::Picture, false, true},
    {103, 1008, K::PushButton, true, true},

    {105, 1026, K::Text, true, true},        {105, 201, K::Text, true, true},
    {105, 1027, K::Text, true, true},        {105, 1000, K::PushButton, true, true},
    {105, 1030, K::Picture, false, true},    {105, 1031, K::Picture, false, true},
    {105, 1032, K::Picture, false, true},    {105, 1033, K::Picture, false, true},
    {105, 1034, K::Picture, false, true},    {105, 1022, K::Text, true, true},
    {105, 1001, K::PushButton, true, true},  {105, 1002, K::PushButton, true, true},

    {106, 1035, K::Text, true, true},        {106, 201, K::Text, true, true},
    {106, 1036, K::Text, true, true},        {106, 1028, K::Text, true, true},
    {106, 1000, K::PushButton, true, false}, {106, 1022, K::Text, true, true},
    {106, 1024, K::ListBox, true, true},     {106, 1001, K::PushButton, true, true},
    {106, 1017, K::PushButton, true, true},

    {107, 1021, K::ComboBox, true, true},    {107, 1037, K::PushButton, true, true},
    {107, 1019, K::Edit, true, true},        {107, 1020, K::Edit, true, true},
    {107, 1022, K::ComboBox, true, true},    {107, 1025, K::CheckBox, true, true},
    {107, 1018, K::PushButton, true, true},  {107, 1002, K::PushButton, true, true},

    {108, 1024, K::ListBox, true, true},     {108, 1038, K::PushButton, true, true},
    {108, 1019, K::PushButton, true, true},  {108, 1039, K::PushButton, true, true},

    {109, 1019, K::Edit, true, true},        {109, 1020, K::Edit, true, true},
    {109, 1021, K::Edit, true, true},        {109, 1018, K::PushButton, true, true},
    {109, 1002, K::PushButton, true, true},
};

TEST(DialogTemplates, ControlsTheProceduresUseHaveTheirKindAndState) {
    for (const ExpectedControl& e : expectedControls) {
        SCOPED_TRACE(testing::Message() << e.dialog << "/" << e.id);
        const DialogTemplate* d = findDialogTemplate(e.dialog);
        // A missing dialog or control ends the whole test, since the pointer is used next; a wrong
        // kind or state is reported and the loop goes on.
        ASSERT_NE(d, nullptr);
        const ControlTemplate* c = findControl(*d, e.id, "");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(controlKind(*c), e.kind);
        // The two bits have opposite senses: a set visible bit means shown, a set disabled bit
        // means not enabled.
        EXPECT_EQ((c->style & kStyleVisible) != 0, e.visible);
        EXPECT_EQ((c->style & kStyleDisabled) == 0, e.enabled);
    }
}

// A number that two controls of one dialog share would make every control
// call reach only the first; a control outside its dialog cannot be seen.
TEST(DialogTemplates, ControlNumbersAreUniqueAndControlsLieInsideTheirDialog) {
    for (int i = 0; i < dialogTemplateCount; ++i) {
        const DialogTemplate& d = dialogTemplates[i];
        SCOPED_TRACE(d.id);
        // Counts start afresh for each dialog, because different dialogs may reuse a number, as
        // 102 and 103 do with 1008.
        std::map<int, int> seen;
        for (int j = 0; j < d.controlCount; ++j) {
            const ControlTemplate& c = d.controls[j];
            if (c.id != -1) {
                // A new key starts at 0, so the first control of a number gives 1 and a second
                // gives 2 and fails.
                EXPECT_EQ(++seen[c.id], 1) << "control " << c.id;
            }
            EXPECT_GE(c.x, 0) << c.id;
            EXPECT_GE(c.y, 0) << c.id;
            // The far edge may touch the dialog's: in a width of 156, x 100 with cx 56 passes and
            // cx 57 fails.
            EXPECT_LE(c.x + c.cx, d.cx) << c.id;
            EXPECT_LE(c.y + c.cy, d.cy) << c.id;
        }
    }
}

// Control-specific styles given as numbers for the NTRIP dialogs, the list
// of the search dialog and the two radio groups of dialog 103.
TEST(DialogTemplates, StylesThatCarryBehaviour) {
    // The low 16 bits of a window style belong to the control's class, the high 16 are common to
    // all windows. The low half is compared whole, so an added bit fails as well as a lost one.
    struct Case {
        int dialog, id;
        uint32_t lowStyle;
    } cases[] = {
        {106, 1024, 0x101}, {108, 1024, 0x101}, {107, 1021, 0x2C3}, {107, 1022, 0x2C3},
        {107, 1019, 0x80},  {107, 1020, 0xA0},  {109, 1019, 0x80},  {109, 1020, 0x80},
        {109, 1021, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dialog << "/" << c.id);
        EXPECT_EQ(findControl(*findDialogTemplate(c.dialog), c.id, "")->style & 0xFFFF, c.lowStyle);
    }
    const ControlTemplate* list = findControl(*findDialogTemplate(102), 1007, "");
    // Only chosen bits are checked for this list. Without the sort style a list box keeps its
    // entries in the order they were added.
    EXPECT_TRUE(list->style & kListNotify);
    EXPECT_FALSE(list->style & kListSort);
    EXPECT_TRUE(list->style & kStyleBorder);
    EXPECT_TRUE(list->style & 0x00200000u);  // vertical scroll bar

    const DialogTemplate& config = *findDialogTemplate(103);
    // A group runs from one control with the group style to the next that has it, so these two
    // labels mark where the radio groups begin.
    for (int label : {1017, 1016}) {
        const ControlTemplate* c = findControl(config, label, "");
        EXPECT_TRUE(c->style & kStyleGroup) << label;
        EXPECT_TRUE(c->style & kStyleBorder) << label;
        EXPECT_TRUE(textCentred(*c)) << label;
    }
    // A group style on a radio button would start a new group there, and choosing a button would
    // no longer clear those on the other side of it.
    for (int radio : {1012, 1013, 1014, 1015})
        EXPECT_FALSE(findControl(config, radio, "")->style & kStyleGroup) << radio;
}

// The generator's tables against an independent reading of the script's
// CONTROL lines: same controls, same order, same texts, classes, rectangles.
struct RcControl {
    // A control line gives either a quoted text or an image number; the one not given stays empty
    // or 0.
    std::string text;
    int image, id;
    std::string cls;
    int x, y, cx, cy;
};

// Groups the controls by dialog number and keeps them in script order, which lets the comparison
// go index by index.
std::map<int, std::vector<RcControl>> readRcControls() {
    std::ifstream in(GNSSLINK_SOURCE_DIR "/resources/dialogs.rc");
    // A failure here does not stop the reading: the map just stays empty, and the comparison of
    // dialog counts then fails too.
    EXPECT_TRUE(in.good());
    std::map<int, std::vector<RcControl>> out;
    std::regex dialogLine(R"(^(\d+)\s+DIALOGEX\b)");
    // Captures text or image number, control number, class and the four rectangle values. The
    // style column is matched but not captured, so styles are not compared with the script. A line
    // of any other shape does not match.
    std::regex controlLine(
        R"re(^\s*CONTROL\s+(?:"((?:[^"]|"")*)"|(\d+))\s*,\s*(-?\d+)\s*,\s*"(\w+)"\s*,[^,]*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*$)re");
    int dialog = 0;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        // The number holds for all control lines up to the next dialog header. The header itself
        // is no control line and is skipped below.
        if (std::regex_search(line, m, dialogLine)) dialog = std::stoi(m[1]);
        if (!std::regex_match(line, m, controlLine)) continue;
        // The captures point into line, so they are copied before the next getline changes it. The
        // image group must be tested first, as std::stoi throws on the empty string of an
        // unmatched group.
        RcControl c{m[1], m[2].matched ? std::stoi(m[2]) : 0, std::stoi(m[3]), m[4],
                    std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])};
        out[dialog].push_back(c);
    }
    return out;
}

TEST(DialogTemplates, GeneratedTablesMatchTheResourceScript) {
    auto rc = readRcControls();
    // The map has an entry only for dialogs with at least one control line. With the count equal
    // and each script number found below, a template that the script lacks shows up here.
    ASSERT_EQ(static_cast<int>(rc.size()), dialogTemplateCount);
    for (auto& [id, controls] : rc) {
        SCOPED_TRACE(id);
        const DialogTemplate* d = findDialogTemplate(id);
        ASSERT_NE(d, nullptr);
        // Must hold before the loop, which indexes the script's controls by the table's count.
        ASSERT_EQ(d->controlCount, static_cast<int>(controls.size()));
        for (int i = 0; i < d->controlCount; ++i) {
            const ControlTemplate& g = d->controls[i];
            const RcControl& r = controls[i];
            SCOPED_TRACE(r.id);
            EXPECT_EQ(g.id, r.id);
            // Compared byte for byte, so the script's accented letters have to be stored as UTF-8.
            EXPECT_EQ(utf8(g.text), r.text);
            EXPECT_EQ(g.imageId, r.image);
            EXPECT_STREQ(g.className, r.cls.c_str());
            EXPECT_EQ(std::vector<int>({g.x, g.y, g.cx, g.cy}), std::vector<int>({r.x, r.y, r.cx, r.cy}));
        }
    }
}

TEST(Bitmaps, EveryPictureIsA24BitBmpOfItsSize) {
    struct Case {
        int id, width, height;
    } cases[] = {
        {101, 22, 32}, {102, 22, 32}, {106, 85, 61}, {107, 85, 60}, {108, 85, 60}, {109, 85, 61},
        {1030, 24, 24}, {1031, 24, 24}, {1032, 24, 24}, {1033, 24, 24}, {1034, 24, 24},
    };
    // The case numbers are distinct, so an equal count together with the lookups below leaves no
    // bitmap unlisted.
    EXPECT_EQ(bitmapResourceCount, static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const BitmapResource* b = findBitmap(c.id);
        ASSERT_NE(b, nullptr);
        // A BMP file header takes 14 bytes and the info header 40; the fixed offsets read below
        // all lie within these 54.
        ASSERT_GE(b->size, 54);
        // Copies the bytes because offsets such as 18 and 22 are not multiples of 4. BMP fields
        // are little-endian and are not swapped here, so the test expects a little-endian host.
        auto u32 = [&](int at) {
            uint32_t v;
            std::memcpy(&v, b->data + at, 4);
            return v;
        };
        uint16_t bits;
        std::memcpy(&bits, b->data + 28, 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data), 2), "BM");
        EXPECT_EQ(static_cast<int>(u32(18)), c.width);
        // A positive height also means that the rows are stored bottom-up; a top-down BMP holds a
        // negative one and would fail.
        EXPECT_EQ(static_cast<int>(u32(22)), c.height);
        EXPECT_EQ(bits, 24);
        // Rows are padded to a multiple of 4 bytes: width 22 takes 66 bytes, padded to 68, while
        // width 24 takes 72 and needs no padding.
        int rowBytes = (c.width * 3 + 3) & ~3;
        // The field at offset 10 says where the pixels start. With 54 there, a 22 by 32 bitmap
        // must have 54 + 68 * 32 = 2230 bytes, so cut data or trailing bytes fail.
        EXPECT_EQ(b->size, static_cast<int>(u32(10)) + rowBytes * c.height);
    }
    // Every picture control of every dialog names a bitmap the library has.
    for (int i = 0; i < dialogTemplateCount; ++i)
        for (int j = 0; j < dialogTemplates[i].controlCount; ++j) {
            const ControlTemplate& c = dialogTemplates[i].controls[j];
            if (controlKind(c) == ControlKind::Picture) {
                EXPECT_NE(findBitmap(c.imageId), nullptr);
            }
        }
}

}  // namespace
