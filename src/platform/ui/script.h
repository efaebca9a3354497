// SPDX-License-Identifier: BSD-2-Clause
// Scripts of the script front end (GNSSLINK_UI=script:PATH): one step per
// line, each waiting up to its bound for a condition and then acting.
//
//   dialog N              dialog N is the innermost one
//   wait ID "text"        the control's text (a list's items) contains the text
//   click ID              a button, radio button or check box; also
//   click ok, click cancel  the title bar's buttons
//   select ID ROW         an item of a list or combo, by number from 0
//   select ID "text"      by text: the item equal to it, else the first holding it
//   type ID "text"        the whole text of an edit field
//   check ID 0|1          a check box or radio button to that state (clicked if needed)
//   message "text" ok|yes|no  answers a message box whose text contains the text
//   timeout SECONDS       the bound of the steps after it (default 30 s, library clock)
//   # a comment
//
// Texts are UTF-8 in double quotes, with \" and \\ for a quote and a backslash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int64_t kDefaultStepTimeoutMs = 30000;

struct ScriptStep {
    enum Kind { Dialog, Wait, Click, ClickOk, ClickCancel, SelectRow, SelectText, Type, Check, Message };
    Kind kind = Dialog;
    int line = 0;     // in the script, from 1
    int control = 0;  // the control's number
    int number = 0;   // Dialog: template; SelectRow: row; Check: 0 or 1; Message: the answer (IDOK, IDYES, IDNO)
    std::u16string text;
    int64_t timeoutMs = kDefaultStepTimeoutMs;  // library milliseconds
};

struct Script {
    std::vector<ScriptStep> steps;
    std::string error;  // "line N: what is wrong"; empty when the whole script was read
};

Script parseScript(std::string_view text);

// The step as a script line; with masked the text is shown as "********"
// (what is typed into a password field).
std::string describeStep(const ScriptStep& step, bool masked = false);

// A text in double quotes as a script writes it, with \" \\ \r \n \t and
// \xNN for the other control characters.
std::string quoted(std::u16string_view text);
