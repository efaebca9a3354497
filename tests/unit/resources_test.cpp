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

std::string utf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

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

struct ExpectedControl {
    int dialog, id;
    K kind;
    const char* text;  // for pictures: empty
    int image;
    int x, y, cx, cy;
    bool visible, enabled;
};

// The dialogs as the system describes them.
const ExpectedControl expectedControls[] = {
    {102, 1009, K::Picture, "", 101, 9, 21, 15, 20, true, true},
    {102, 1010, K::Picture, "", 102, 9, 21, 15, 20, false, true},
    {102, -1, K::Text, "Selección de los dispositivos", 0, 26, 27, 91, 14, true, true},
    {102, 1007, K::ListBox, "", 0, 10, 42, 139, 82, true, true},
    {102, 1011, K::PushButton, "Base", 0, 11, 127, 39, 14, true, true},
    {102, 1012, K::PushButton, "Rover", 0, 54, 127, 39, 14, true, true},
    {102, 1008, K::PushButton, "Actualizar", 0, 99, 127, 50, 14, true, true},

    {103, -1, K::GroupBox, "Base", 0, 10, 9, 139, 52, true, true},
    {103, 1017, K::Text, "Sin asignar", 0, 19, 20, 51, 12, true, true},
    {103, 1012, K::RadioButton, "Bluetooth", 0, 20, 33, 49, 11, true, true},
    {103, 1013, K::RadioButton, "Cable", 0, 20, 45, 37, 11, true, true},
    {103, 1021, K::Picture, "", 107, 85, 19, 57, 37, true, true},
    {103, 1020, K::Picture, "", 108, 85, 19, 57, 37, false, true},
    {103, -1, K::GroupBox, "Rover", 0, 10, 64, 139, 52, true, true},
    {103, 1016, K::Text, "Sin asignar", 0, 20, 75, 51, 12, true, true},
    {103, 1014, K::RadioButton, "Bluetooth", 0, 20, 88, 47, 11, true, true},
    {103, 1015, K::RadioButton, "Cable", 0, 20, 100, 35, 11, true, true},
    {103, 1019, K::Picture, "", 109, 85, 74, 57, 38, true, true},
    {103, 1018, K::Picture, "", 106, 85, 74, 57, 38, false, true},
    {103, 1008, K::PushButton, "Seleccionar dispositivos", 0, 10, 119, 140, 14, true, true},
    {103, 1022, K::Text, "v1.8", 0, 134, 3, 16, 8, true, true},

    {105, -1, K::GroupBox, "Configuración Actual", 0, 7, 7, 145, 58, true, true},
    {105, 1026, K::Text, "Servidor", 0, 13, 19, 132, 8, true, true},
    {105, 201, K::Text, "Autorización", 0, 13, 32, 132, 8, true, true},
    {105, 1027, K::Text, "Operador", 0, 13, 46, 133, 8, true, true},
    {105, 1000, K::PushButton, "Configurar", 0, 7, 71, 50, 14, true, true},
    {105, 1030, K::Picture, "", 1030, 135, 70, 16, 15, false, true},
    {105, 1031, K::Picture, "", 1031, 135, 70, 16, 15, false, true},
    {105, 1032, K::Picture, "", 1032, 135, 70, 16, 15, false, true},
    {105, 1033, K::Picture, "", 1033, 135, 70, 16, 15, false, true},
    {105, 1034, K::Picture, "", 1034, 135, 70, 16, 15, false, true},
    {105, 1022, K::Text, "", 0, 7, 91, 145, 19, true, true},
    {105, 1001, K::PushButton, "Conectar", 0, 7, 143, 50, 14, true, true},
    {105, 1002, K::PushButton, "Cancelar", 0, 102, 143, 50, 14, true, true},

    {106, -1, K::GroupBox, "Datos Servidor", 0, 7, 7, 145, 58, true, true},
    {106, 1035, K::Text, "Nombre:", 0, 13, 17, 131, 9, true, true},
    {106, 201, K::Text, "Autorización:", 0, 13, 28, 129, 12, true, true},
    {106, 1036, K::Text, "Formato: ", 0, 13, 39, 131, 12, true, true},
    {106, 1028, K::Text, "Solución: ", 0, 13, 50, 131, 12, true, true},
    {106, 1000, K::PushButton, "Configurar", 0, 7, 69, 50, 14, true, false},
    {106, 1022, K::Text, "", 0, 59, 67, 93, 17, true, true},
    {106, 1024, K::ListBox, "", 0, 7, 86, 145, 54, true, true},
    {106, 1001, K::PushButton, "Conectar", 0, 7, 143, 50, 14, true, true},
    {106, 1017, K::PushButton, "Cancelar", 0, 102, 143, 50, 14, true, true},

    {107, -1, K::Text, "Servidor", 0, 14, 15, 28, 8, true, true},
    {107, 1021, K::ComboBox, "", 0, 59, 11, 67, 67, true, true},
    {107, 1037, K::PushButton, "...", 0, 128, 10, 14, 14, true, true},
    {107, -1, K::Text, "Usuario", 0, 14, 31, 31, 8, true, true},
    {107, 1019, K::Edit, "", 0, 59, 28, 83, 14, true, true},
    {107, -1, K::Text, "Contraseña", 0, 14, 49, 44, 8, true, true},
    {107, 1020, K::Edit, "", 0, 59, 47, 83, 14, true, true},
    {107, -1, K::Text, "Operador", 0, 14, 67, 44, 8, true, true},
    {107, 1022, K::ComboBox, "", 0, 59, 66, 84, 75, true, true},
    {107, 1025, K::CheckBox, "Requiere Autentificación", 0, 14, 85, 94, 10, true, true},
    {107, 1018, K::PushButton, "Aceptar", 0, 7, 99, 50, 14, true, true},
    {107, 1002, K::PushButton, "Cancelar", 0, 102, 99, 50, 14, true, true},

    {108, 1024, K::ListBox, "", 0, 7, 7, 90, 147, true, true},
    {108, 1038, K::PushButton, "Añadir", 0, 102, 59, 50, 14, true, true},
    {108, 1019, K::PushButton, "Editar", 0, 102, 75, 50, 14, true, true},
    {108, 1039, K::PushButton, "Borrar", 0, 102, 90, 50, 14, true, true},

    {109, -1, K::Text, "Nombre", 0, 19, 15, 28, 8, true, true},
    {109, 1019, K::Edit, "", 0, 54, 12, 83, 14, true, true},
    {109, -1, K::Text, "Servidor", 0, 19, 33, 28, 8, true, true},
    {109, 1020, K::Edit, "", 0, 54, 31, 83, 14, true, true},
    {109, -1, K::Text, "Puerto", 0, 19, 52, 26, 8, true, true},
    {109, 1021, K::Edit, "", 0, 54, 49, 38, 14, true, true},
    {109, 1018, K::PushButton, "Aceptar", 0, 7, 71, 50, 14, true, true},
    {109, 1002, K::PushButton, "Cancelar", 0, 102, 71, 50, 14, true, true},
};

TEST(DialogTemplates, DialogsHaveTheirSizeCaptionAndFont) {
    EXPECT_EQ(dialogTemplateCount, static_cast<int>(std::size(expectedDialogs)));
    for (const ExpectedDialog& e : expectedDialogs) {
        SCOPED_TRACE(e.id);
        const DialogTemplate* d = findDialogTemplate(e.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->cx, e.cx);
        EXPECT_EQ(d->cy, e.cy);
        EXPECT_EQ(utf8(d->caption), e.caption);
        EXPECT_EQ(d->fontPoints, 8);
        EXPECT_EQ(utf8(d->fontName), "MS Shell Dlg");
        EXPECT_EQ(d->style, 0x80C00448u);
    }
    EXPECT_EQ(findDialogTemplate(104), nullptr);
}

TEST(DialogTemplates, EveryControlIsWhereTheSystemNeedsIt) {
    std::map<int, int> perDialog;
    for (const ExpectedControl& e : expectedControls) {
        SCOPED_TRACE(testing::Message() << e.dialog << "/" << e.id << " " << e.text);
        ++perDialog[e.dialog];
        const DialogTemplate* d = findDialogTemplate(e.dialog);
        ASSERT_NE(d, nullptr);
        const ControlTemplate* c = findControl(*d, e.id, e.text);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(controlKind(*c), e.kind);
        EXPECT_EQ(utf8(c->text), e.text);
        EXPECT_EQ(c->imageId, e.image);
        EXPECT_EQ(c->x, e.x);
        EXPECT_EQ(c->y, e.y);
        EXPECT_EQ(c->cx, e.cx);
        EXPECT_EQ(c->cy, e.cy);
        EXPECT_EQ((c->style & kStyleVisible) != 0, e.visible);
        EXPECT_EQ((c->style & kStyleDisabled) == 0, e.enabled);
    }
    for (auto [dialog, count] : perDialog) EXPECT_EQ(findDialogTemplate(dialog)->controlCount, count);
}

// Control-specific styles given as numbers for the NTRIP dialogs, the list
// of the search dialog and the two radio groups of dialog 103.
TEST(DialogTemplates, StylesThatCarryBehaviour) {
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
    EXPECT_TRUE(list->style & kListNotify);
    EXPECT_FALSE(list->style & kListSort);
    EXPECT_TRUE(list->style & kStyleBorder);
    EXPECT_TRUE(list->style & 0x00200000u);  // vertical scroll bar

    const DialogTemplate& config = *findDialogTemplate(103);
    for (int label : {1017, 1016}) {
        const ControlTemplate* c = findControl(config, label, "");
        EXPECT_TRUE(c->style & kStyleGroup) << label;
        EXPECT_TRUE(c->style & kStyleBorder) << label;
        EXPECT_TRUE(textCentred(*c)) << label;
    }
    for (int radio : {1012, 1013, 1014, 1015})
        EXPECT_FALSE(findControl(config, radio, "")->style & kStyleGroup) << radio;
}

// The generator's tables against an independent reading of the script's
// CONTROL lines: same controls, same order, same texts, classes, rectangles.
struct RcControl {
    std::string text;
    int image, id;
    std::string cls;
    int x, y, cx, cy;
};

std::map<int, std::vector<RcControl>> readRcControls() {
    std::ifstream in(GNSSLINK_SOURCE_DIR "/resources/dialogs.rc");
    EXPECT_TRUE(in.good());
    std::map<int, std::vector<RcControl>> out;
    std::regex dialogLine(R"(^(\d+)\s+DIALOGEX\b)");
    std::regex controlLine(
        R"re(^\s*CONTROL\s+(?:"((?:[^"]|"")*)"|(\d+))\s*,\s*(-?\d+)\s*,\s*"(\w+)"\s*,[^,]*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*$)re");
    int dialog = 0;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, dialogLine)) dialog = std::stoi(m[1]);
        if (!std::regex_match(line, m, controlLine)) continue;
        RcControl c{m[1], m[2].matched ? std::stoi(m[2]) : 0, std::stoi(m[3]), m[4],
                    std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])};
        out[dialog].push_back(c);
    }
    return out;
}

TEST(DialogTemplates, GeneratedTablesMatchTheResourceScript) {
    auto rc = readRcControls();
    ASSERT_EQ(static_cast<int>(rc.size()), dialogTemplateCount);
    for (auto& [id, controls] : rc) {
        SCOPED_TRACE(id);
        const DialogTemplate* d = findDialogTemplate(id);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->controlCount, static_cast<int>(controls.size()));
        for (int i = 0; i < d->controlCount; ++i) {
            const ControlTemplate& g = d->controls[i];
            const RcControl& r = controls[i];
            SCOPED_TRACE(r.id);
            EXPECT_EQ(g.id, r.id);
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
    EXPECT_EQ(bitmapResourceCount, static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const BitmapResource* b = findBitmap(c.id);
        ASSERT_NE(b, nullptr);
        ASSERT_GE(b->size, 54);
        auto u32 = [&](int at) {
            uint32_t v;
            std::memcpy(&v, b->data + at, 4);
            return v;
        };
        uint16_t bits;
        std::memcpy(&bits, b->data + 28, 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data), 2), "BM");
        EXPECT_EQ(static_cast<int>(u32(18)), c.width);
        EXPECT_EQ(static_cast<int>(u32(22)), c.height);
        EXPECT_EQ(bits, 24);
        int rowBytes = (c.width * 3 + 3) & ~3;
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
