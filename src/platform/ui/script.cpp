// SPDX-License-Identifier: BSD-2-Clause
#include "platform/ui/script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/dialogs.h"
#include "platform/utf.h"

namespace {

// The words of one line: bare words and quoted texts.
struct Token {
    std::string text;
    // Tells the bare word ok from the quoted text "ok", which the step forms treat differently.
    bool quotedText = false;
};

// Splits a line; false with error set on an unterminated text.
bool tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
    size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++at;
        } else if (c == '#' && tokens.empty()) {
            // Only a # at the start of the line opens a comment. After a first word it is read as
            // part of a bare word, so "click 5 # x" yields four tokens and fails on its argument
            // count.
            return true;  // a comment line
        } else if (c == '"') {
            Token token{{}, true};
            for (++at;; ++at) {
                if (at >= line.size()) {
                    error = "a text without its closing \"";
                    return false;
                }
                if (line[at] == '"') break;
                // A backslash is dropped only before a quote or another backslash, and the
                // character after it is then taken literally, so an escaped quote does not end the
                // text. Before anything else it stays: \n remains two characters.
                if (line[at] == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\')) ++at;
                token.text += line[at];
            }
            ++at;
            tokens.push_back(std::move(token));
        } else {
            // A quote also ends a bare word, so 5"x" becomes the number 5 and the text x. The
            // character at the start is neither blank nor quote, so the word has at least one
            // character and the loop moves on.
            size_t end = line.find_first_of(" \t\r\"", at);
            if (end == std::string_view::npos) end = line.size();
            tokens.push_back({std::string(line.substr(at, end - at)), false});
            at = end;
        }
    }
    return true;
}

// Accepts a token only if from_chars consumes all of it: "-3" passes, while "12a", "+3" and a
// number too large for int fail. A quoted number is a text and fails too.
bool wholeNumber(const Token& token, int& value) {
    if (token.quotedText || token.text.empty()) return false;
    const char* end = token.text.data() + token.text.size();
    auto [rest, fault] = std::from_chars(token.text.data(), end, value);
    return fault == std::errc() && rest == end;
}

// Reads the arguments of a step; false with error set.
bool readStep(const std::vector<Token>& t, ScriptStep& step, std::string& error) {
    // The caller must pass at least one token; parseScript skips lines without any.
    const std::string& word = t[0].text;
    auto wrong = [&](const char* form) {
        error = std::string("expected ") + form;
        return false;
    };
    auto textAt = [&](size_t i) { return i < t.size() && t[i].quotedText; };
    auto numberAt = [&](size_t i, int& value) { return i < t.size() && wholeNumber(t[i], value); };
    if (word == "dialog") {
        step.kind = ScriptStep::Dialog;
        if (t.size() != 2 || !numberAt(1, step.number)) return wrong("dialog N");
    } else if (word == "wait") {
        step.kind = ScriptStep::Wait;
        if (t.size() != 3 || !numberAt(1, step.control) || !textAt(2)) return wrong("wait ID \"text\"");
    } else if (word == "click") {
        if (t.size() != 2) return wrong("click ID, click ok or click cancel");
        // The bare words ok and cancel mean the title bar; anything else must be a control number,
        // so a quoted "ok" is refused.
        if (t[1].text == "ok" && !t[1].quotedText) {
            step.kind = ScriptStep::ClickOk;
        } else if (t[1].text == "cancel" && !t[1].quotedText) {
            step.kind = ScriptStep::ClickCancel;
        } else {
            step.kind = ScriptStep::Click;
            if (!numberAt(1, step.control)) return wrong("click ID, click ok or click cancel");
        }
    } else if (word == "select") {
        if (t.size() != 3 || !numberAt(1, step.control)) return wrong("select ID ROW or select ID \"text\"");
        // The quotes decide the kind: select 5 "3" looks for an item by the text 3, select 5 3
        // picks row 3.
        if (textAt(2)) {
            step.kind = ScriptStep::SelectText;
        } else {
            step.kind = ScriptStep::SelectRow;
            // wholeNumber lets a minus sign through, so negative rows are turned away here.
            if (!numberAt(2, step.number) || step.number < 0) return wrong("select ID ROW or select ID \"text\"");
        }
    } else if (word == "type") {
        step.kind = ScriptStep::Type;
        if (t.size() != 3 || !numberAt(1, step.control) || !textAt(2)) return wrong("type ID \"text\"");
    } else if (word == "check") {
        step.kind = ScriptStep::Check;
        if (t.size() != 3 || !numberAt(1, step.control) || !numberAt(2, step.number) ||
            (step.number != 0 && step.number != 1))
            return wrong("check ID 0 or check ID 1");
    } else if (word == "message") {
        step.kind = ScriptStep::Message;
        std::string answer = t.size() == 3 && !t[2].quotedText ? t[2].text : "";
        // 0 stands for no valid answer, which works because IDOK, IDYES and IDNO are all nonzero.
        // A wrong token count leaves the answer empty and so ends here as well.
        step.number = answer == "ok" ? IDOK : answer == "yes" ? IDYES : answer == "no" ? IDNO : 0;
        if (!textAt(1) || !step.number) return wrong("message \"text\" ok, yes or no");
    } else {
        error = "unknown step \"" + word + "\"";
        return false;
    }
    // No form takes more than one quoted argument, so the last quoted token is the step's text.
    for (const Token& token : t)
        if (token.quotedText) step.text = utf8ToUtf16(token.text);
    return true;
}

// "timeout SECONDS": a positive number of seconds, fractions allowed.
bool readTimeout(const std::vector<Token>& t, int64_t& timeoutMs, std::string& error) {
    // Stays 0 when the argument is absent, quoted or malformed, so that the range check below
    // reports all these cases with one message.
    double seconds = 0;
    if (t.size() == 2 && !t[1].quotedText) {
        const char* begin = t[1].text.c_str();
        char* end = nullptr;
        seconds = std::strtod(begin, &end);
        // strtod stops at the first character it cannot use; requiring the end of the string
        // refuses "5s".
        if (end == begin || *end != '\0') seconds = 0;
    }
    // Written as a negated range so that NaN, which strtod accepts and which fails every
    // comparison, is refused too.
    if (!(seconds > 0 && seconds <= 86400)) {
        error = "expected timeout SECONDS (more than 0, at most 86400)";
        return false;
    }
    // Rounds instead of truncating, so a product that falls just below a whole number does not
    // lose a millisecond; 1.5 becomes 1500.
    timeoutMs = static_cast<int64_t>(std::llround(seconds * 1000));
    return true;
}

const char* answerWord(int answer) {
    return answer == IDYES ? "yes" : answer == IDNO ? "no" : "ok";
}

}  // namespace

// Reads line by line and stops at the first fault. The result holds either all steps or an error,
// not both.
Script parseScript(std::string_view text) {
    Script script;
    // Carried from line to line: a timeout line changes it, and each later step takes a copy.
    int64_t timeoutMs = kDefaultStepTimeoutMs;
    int lineNumber = 0;
    // The lineNumber test gives an empty script one pass, as a single blank line that adds no
    // step.
    for (size_t start = 0; start < text.size() || lineNumber == 0;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::vector<Token> tokens;
        std::string error;
        bool read = tokenize(line, tokens, error);
        // Blank and comment lines arrive here read but without tokens; they still count in
        // lineNumber, so reported numbers match the file.
        if (read && !tokens.empty()) {
            if (tokens[0].text == "timeout" && !tokens[0].quotedText) {
                read = readTimeout(tokens, timeoutMs, error);
            } else {
                ScriptStep step;
                step.line = lineNumber;
                step.timeoutMs = timeoutMs;
                read = readStep(tokens, step, error);
                if (read) script.steps.push_back(std::move(step));
            }
        }
        if (!read) {
            script.error = "line " + std::to_string(lineNumber) + ": " + error;
            // Drops the steps read before the fault, so that half a script cannot be run.
            script.steps.clear();
            return script;
        }
        if (end == text.size()) break;
    }
    return script;
}

// Works on UTF-8 bytes. Those of characters beyond ASCII are 0x80 or higher and pass through
// unchanged.
std::string quoted(std::u16string_view text) {
    std::string out = "\"";
    for (char c : utf16ToUtf8(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast matters where char is signed: without it bytes from 0x80 up would be
                // negative and be escaped as control characters. Byte 0x1B becomes \x1B.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string describeStep(const ScriptStep& step, bool masked) {
    std::string control = std::to_string(step.control);
    // The mask has a fixed length, so it does not reveal how long the text is.
    std::string text = masked ? std::string("\"********\"") : quoted(step.text);
    switch (step.kind) {
        case ScriptStep::Dialog: return "dialog " + std::to_string(step.number);
        case ScriptStep::Wait: return "wait " + control + " " + text;
        case ScriptStep::Click: return "click " + control;
        case ScriptStep::ClickOk: return "click ok";
        case ScriptStep::ClickCancel: return "click cancel";
        case ScriptStep::SelectRow: return "select " + control + " " + std::to_string(step.number);
        case ScriptStep::SelectText: return "select " + control + " " + text;
        case ScriptStep::Type: return "type " + control + " " + text;
        case ScriptStep::Check: return "check " + control + " " + std::to_string(step.number);
        case ScriptStep::Message: return "message " + text + " " + answerWord(step.number);
    }
    return {};
}
