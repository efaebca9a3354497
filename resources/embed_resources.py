#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Turns dialogs.rc and the bitmaps it names into a C++ source file.

    embed_resources.py RC_FILE OUTPUT_CPP

The output defines the tables declared in src/platform/ui/resources.h: one
DialogTemplate per DIALOGEX, with its controls in template order, and one
BitmapResource per BITMAP, holding the file's bytes. Only the part of the
resource-script language that dialogs.rc uses is understood; anything else
is an error, so a typo never turns into a silently missing control.
"""
import os
import re
import sys

# Style names of the resource-script language that dialogs.rc uses.
STYLES = {
    'WS_POPUP': 0x80000000, 'WS_CHILD': 0x40000000, 'WS_VISIBLE': 0x10000000,
    'WS_DISABLED': 0x08000000, 'WS_CAPTION': 0x00C00000, 'WS_BORDER': 0x00800000,
    'WS_SYSMENU': 0x00080000, 'WS_VSCROLL': 0x00200000, 'WS_HSCROLL': 0x00100000,
    'WS_GROUP': 0x00020000, 'WS_TABSTOP': 0x00010000,
    'DS_3DLOOK': 0x4, 'DS_FIXEDSYS': 0x8, 'DS_SETFONT': 0x40, 'DS_MODALFRAME': 0x80,
    'DS_CONTROL': 0x400, 'DS_CENTER': 0x800,
    'SS_LEFT': 0x0, 'SS_CENTER': 0x1, 'SS_RIGHT': 0x2, 'SS_BITMAP': 0xE,
    'BS_PUSHBUTTON': 0x0, 'BS_DEFPUSHBUTTON': 0x1, 'BS_AUTOCHECKBOX': 0x3,
    'BS_GROUPBOX': 0x7, 'BS_AUTORADIOBUTTON': 0x9,
    'LBS_NOTIFY': 0x1, 'LBS_SORT': 0x2, 'LBS_NOINTEGRALHEIGHT': 0x100,
    'CBS_DROPDOWNLIST': 0x3, 'CBS_AUTOHSCROLL': 0x40, 'CBS_OEMCONVERT': 0x80,
    'CBS_SORT': 0x100, 'CBS_HASSTRINGS': 0x200,
    'ES_PASSWORD': 0x20, 'ES_AUTOHSCROLL': 0x80,
}
CHILD_DEFAULT = STYLES['WS_CHILD'] | STYLES['WS_VISIBLE']
CLASSES = {'Static', 'Button', 'ListBox', 'ComboBox', 'Edit'}


class RcError(Exception):
    pass


def tokens(line):
    """Splits a line into strings ("..." with "" for a quote), numbers,
    names, commas and bars; a // comment ends the line."""
    out = []
    i = 0
    while i < len(line):
        ch = line[i]
        if ch.isspace():
            i += 1
        elif line.startswith('//', i):
            break
        elif ch == '"':
            j = i + 1
            text = ''
            while True:
                if j >= len(line):
                    raise RcError('unterminated string')
                if line[j] == '"':
                    if line.startswith('""', j):
                        text += '"'
                        j += 2
                        continue
                    break
                text += line[j]
                j += 1
            out.append(('str', text))
            i = j + 1
        elif ch in ',|':
            out.append((ch, ch))
            i += 1
        else:
            m = re.match(r'-?0[xX][0-9A-Fa-f]+|-?\d+|[A-Za-z_][A-Za-z0-9_]*', line[i:])
            if not m:
                raise RcError('unexpected %r' % ch)
            word = m.group(0)
            if re.match(r'-?\d', word):
                out.append(('num', int(word, 0)))
            else:
                out.append(('name', word))
            i += len(word)
    return out


def split_commas(toks):
    fields, current = [], []
    for t in toks:
        if t[0] == ',':
            fields.append(current)
            current = []
        else:
            current.append(t)
    fields.append(current)
    return fields


def number(field):
    if len(field) != 1 or field[0][0] != 'num':
        raise RcError('number expected')
    return field[0][1]


def string(field):
    if len(field) != 1 or field[0][0] != 'str':
        raise RcError('string expected')
    return field[0][1]


def style(field, start=0):
    """Evaluates A | B | NOT C | 0x10 over a starting value."""
    value = start
    negate = False
    expect_term = True
    for kind, tok in field:
        if kind == '|' and not expect_term:
            expect_term = True
            continue
        if not expect_term:
            raise RcError('| expected')
        if kind == 'name' and tok == 'NOT':
            negate = True
            continue
        if kind == 'num':
            bits = tok
        elif kind == 'name' and tok in STYLES:
            bits = STYLES[tok]
        else:
            raise RcError('unknown style %r' % (tok,))
        value = value & ~bits if negate else value | bits
        negate = False
        expect_term = False
    if expect_term:
        raise RcError('style expected')
    return value & 0xFFFFFFFF


def parse(path):
    dialogs, bitmaps = [], []
    dialog = None
    in_body = False
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            try:
                toks = tokens(line)
                if not toks:
                    continue
                head = toks[0]
                if dialog is None:
                    if len(toks) >= 3 and head[0] == 'num' and toks[1] == ('name', 'BITMAP'):
                        bitmaps.append((head[1], string(toks[2:])))
                    elif len(toks) >= 3 and head[0] == 'num' and toks[1] == ('name', 'DIALOGEX'):
                        rect = [number(f) for f in split_commas(toks[2:])]
                        if len(rect) != 4:
                            raise RcError('DIALOGEX needs x, y, width, height')
                        dialog = {'id': head[1], 'rect': rect, 'style': 0, 'exstyle': 0,
                                  'caption': '', 'font': (8, 'MS Shell Dlg'), 'controls': []}
                    else:
                        raise RcError('BITMAP or DIALOGEX expected')
                elif not in_body:
                    word = head[1] if head[0] == 'name' else None
                    if word == 'STYLE':
                        dialog['style'] = style(toks[1:])
                    elif word == 'EXSTYLE':
                        dialog['exstyle'] = style(toks[1:])
                    elif word == 'CAPTION':
                        dialog['caption'] = string(toks[1:])
                    elif word == 'FONT':
                        fields = split_commas(toks[1:])
                        dialog['font'] = (number(fields[0]), string(fields[1]))
                    elif word == 'BEGIN':
                        in_body = True
                    else:
                        raise RcError('STYLE, EXSTYLE, CAPTION, FONT or BEGIN expected')
                elif head == ('name', 'END'):
                    dialogs.append(dialog)
                    dialog, in_body = None, False
                elif head == ('name', 'CONTROL'):
                    dialog['controls'].append(parse_control(split_commas(toks[1:])))
                else:
                    raise RcError('CONTROL or END expected')
            except RcError as e:
                raise RcError('%s:%d: %s' % (path, lineno, e))
    if dialog is not None:
        raise RcError('%s: DIALOGEX %d has no END' % (path, dialog['id']))
    return dialogs, bitmaps


def parse_control(fields):
    if len(fields) not in (8, 9):
        raise RcError('CONTROL needs text, id, class, style, x, y, width, height')
    text_field = fields[0]
    if len(text_field) == 1 and text_field[0][0] == 'num':
        text, image = '', text_field[0][1]
    else:
        text, image = string(text_field), 0
    cls = string(fields[2])
    if cls not in CLASSES:
        raise RcError('unknown class %r' % cls)
    return {'text': text, 'image': image, 'id': number(fields[1]), 'class': cls,
            'style': style(fields[3], CHILD_DEFAULT),
            'exstyle': style(fields[8]) if len(fields) == 9 else 0,
            'rect': [number(f) for f in fields[4:8]]}


def cpp_u16(text):
    out = ['u"']
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code <= 0xFFFF:
            out.append('\\u%04X' % code)
        else:
            out.append('\\U%08X' % code)
    out.append('"')
    return ''.join(out)


def generate(rc_path, out_path):
    dialogs, bitmaps = parse(rc_path)
    base = os.path.dirname(os.path.abspath(rc_path))
    lines = ['// Generated by resources/embed_resources.py from resources/dialogs.rc.',
             '// Do not edit: change the resource script or the bitmaps instead.',
             '#include "platform/ui/resources.h"', '', 'namespace {', '']
    for d in dialogs:
        lines.append('const ControlTemplate dialog%dControls[] = {' % d['id'])
        for c in d['controls']:
            x, y, cx, cy = c['rect']
            lines.append('    {%d, %s, %d, "%s", 0x%08X, 0x%08X, %d, %d, %d, %d},' % (
                c['id'], cpp_u16(c['text']), c['image'], c['class'], c['style'],
                c['exstyle'], x, y, cx, cy))
        lines += ['};', '']
    for number_, rel in bitmaps:
        with open(os.path.join(base, rel), 'rb') as f:
            data = f.read()
        if data[:2] != b'BM':
            raise RcError('%s is not a BMP file' % rel)
        lines.append('const unsigned char bitmap%dData[] = {' % number_)
        for i in range(0, len(data), 16):
            lines.append('    ' + ' '.join('0x%02X,' % b for b in data[i:i + 16]))
        lines += ['};', '']
    lines += ['}  // namespace', '', 'const DialogTemplate dialogTemplates[] = {']
    for d in dialogs:
        x, y, cx, cy = d['rect']
        lines.append('    {%d, 0x%08X, 0x%08X, %d, %d, %d, %d, %s, %d, %s, dialog%dControls, %d},' % (
            d['id'], d['style'], d['exstyle'], x, y, cx, cy, cpp_u16(d['caption']),
            d['font'][0], cpp_u16(d['font'][1]), d['id'], len(d['controls'])))
    lines += ['};', 'const int dialogTemplateCount = %d;' % len(dialogs), '',
              'const BitmapResource bitmapResources[] = {']
    for number_, _ in bitmaps:
        lines.append('    {%d, bitmap%dData, sizeof bitmap%dData},' % (number_, number_, number_))
    lines += ['};', 'const int bitmapResourceCount = %d;' % len(bitmaps), '']
    text = '\n'.join(lines)
    # Rewrite only on change, so that an unchanged script rebuilds nothing.
    if os.path.exists(out_path):
        with open(out_path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(out_path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: embed_resources.py RC_FILE OUTPUT_CPP\n')
        return 2
    try:
        generate(argv[1], argv[2])
    except (RcError, OSError) as e:
        sys.stderr.write('embed_resources.py: %s\n' % e)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
