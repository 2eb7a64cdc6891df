/*
 * Turns script text into script entries appended to a data block model, in two stages.
 * Assembler::run first parses each line into Pending instructions, recording labels and expanding
 * the file, files and plugin pseudo-instructions into ordinary generated instructions. It then
 * resolves every Pending operand by its parameter kind into a ScriptEntry, interning strings in a
 * copy of the model's string pool. Errors are collected rather than stopping the work, and are
 * sorted by line at the end. assemble commits the pool, entries and payload references to the
 * model only when the result is ok, so a failed assembly leaves the model as it was.
 */
#include "builder/assembler.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "builder/opcodes.h"
#include "builder/text_encoding.h"
#include "datablock/string_codes.h"

namespace quillmar {

namespace {

// `internal` names a label that only a pseudo-instruction's expansion
// defines: no text of a script can spell it, so it never meets a user label.
enum class Tok { ident, word, string, slot, punct, internal };

// One lexed piece of a line; generated tokens borrow the column of the operand they were made for.
struct Token {
    Tok type;
    std::string text;  // identifier, word, slot name (without $), punctuation; string: raw contents
    int column;        // 1-based character column in the line
    // Strings made by a pseudo-instruction: what they stand for, for messages
    // (their characters have no columns in the line).
    std::string origin = std::string();
};

// One operand as written, before resolution. column is where its first token starts, or just after
// the comma when it is empty, and is where its errors point.
struct Operand {
    std::vector<Token> tokens;
    int column = 0;
};

// One instruction between parsing and resolution. params is indexed by the opcode's parameter
// index, not by the order written, so named and positional operands land in the same slots. An
// empty optional means the parameter was not given, and run() then uses its default or reports it
// missing.
struct Pending {
    int line;  // line number in the file
    int column;
    // Either an opcode from find_opcode or an entry of the pseudo table; only real opcodes ever
    // reach pending_.
    const OpcodeInfo* op;
    std::optional<Operand> params[5];
    int seq;  // position among label definitions, for local references
};

// One definition of a digit-only local label: seq orders it against instructions for 1f and 1b
// lookups, and index is the entry it marks.
struct LocalLabel {
    int seq;
    int32_t index;
};

// A stack entry that pops into a VarSlot (an exchange names no VarSlot).
bool is_pop(const int32_t* params) { return params[1] != STACK_PUSH && params[2] == 0; }

// Opcode values of the pseudo-instructions. parse_line looks for them only when find_opcode does
// not know the name, and tells plugin apart by kPseudoPlugin.
const int32_t kPseudoFile = -1;
const int32_t kPseudoFiles = -2;
const int32_t kPseudoPlugin = -3;

// The table is built on the first call. Its descriptors give parse_operands and describe the names
// and order of these parameters. overwrite borrows extract_file's first parameter's symbols
// because expand_pseudo passes that operand on unchanged as extract_file's first parameter, so it
// must accept the same words.
const OpcodeInfo* find_pseudo(const std::string& name) {
    static const SymbolSet* overwrite = find_opcode(OP_EXTRACT_FILE)->params[0].symbols;
    static const OpcodeInfo table[3] = {
        {kPseudoFile, "file",
         {{"source", ParamKind::string, nullptr, -1, nullptr, true},
          {"target", ParamKind::string, nullptr, -1, nullptr, false},
          {"overwrite", ParamKind::immediate, overwrite, 0, nullptr, false},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false}},
         nullptr},
        {kPseudoFiles, "files",
         {{"source", ParamKind::string, nullptr, -1, nullptr, true},
          {"target", ParamKind::string, nullptr, -1, nullptr, false},
          {"overwrite", ParamKind::immediate, overwrite, 0, nullptr, false},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false}},
         nullptr},
        // Its arguments after the function are any number of strings.
        {kPseudoPlugin, "plugin",
         {{"library", ParamKind::string, nullptr, -1, nullptr, true},
          {"function", ParamKind::string, nullptr, -1, nullptr, true},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false},
          {nullptr, ParamKind::unused, nullptr, 0, nullptr, false}},
         nullptr},
    };
    for (const OpcodeInfo& op : table)
        if (name == op.name) return &op;
    return nullptr;
}

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// '.' counts as an identifier character, so a dotted name lexes as one token; words that start
// with a digit reuse this too, which keeps 1f or 0x1F whole.
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// An empty string is not all digits, so a reference with nothing before its f or b is never taken
// as a local label.
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Parses a decimal or 0x hexadecimal literal of at most 32 bits.
bool parse_word_number(const std::string& w, int64_t& value) {
    // The check after each digit keeps v at most 0xFFFFFFFF before the next multiply, so it cannot
    // overflow; 4294967296 fails on its last digit.
    uint64_t v = 0;
    size_t i = 0;
    // 0x only counts with at least one digit after it: "0x" alone is read as decimal and fails on
    // the x.
    bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
    if (hex) i = 2;
    if (i >= w.size()) return false;
    for (; i < w.size(); ++i) {
        char c = w[i];
        int d;
        if (is_digit(c)) d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + (uint64_t)d;
        if (v > 0xFFFFFFFFull) return false;
    }
    // No sign is handled here; callers apply a leading '-' themselves.
    value = (int64_t)v;
    return true;
}

// Holds the state of one assembly. Entry indexes are absolute, base_ plus the position in
// pending_, because the new entries are appended after the model's existing ones.
class Assembler {
public:
    Assembler(const std::string& file, int first_line, const Converter& converter,
              const PayloadResolver& payloads, const PayloadSource* sources, StringPool& pool, int32_t base)
        : file_(file), first_line_(first_line), converter_(converter), payloads_(payloads), sources_(sources),
          pool_(pool), base_(base) {}

    void run(const std::string& source, AssembleResult& result);

private:
    // These reference members alias the caller's objects, which must outlive the Assembler; pool_
    // is the working copy made by assemble.
    const std::string& file_;
    int first_line_;
    const Converter& converter_;
    const PayloadResolver& payloads_;
    const PayloadSource* sources_;
    StringPool& pool_;
    // Index, in the model, of the first entry this assembly produces.
    int32_t base_;

    std::vector<Diagnostic> errors_;  // sorted by line at the end
    // One element per entry to be emitted, in order, so an element's position plus base_ is that
    // entry's index.
    std::vector<Pending> pending_;
    // Named labels mapped to the index of the instruction they mark; label_lines_ serves only the
    // duplicate-definition message.
    std::map<std::string, int32_t> labels_;
    std::map<std::string, int> label_lines_;
    // Each local number maps to its definitions in source order, so their seq values rise along
    // the vector.
    std::map<std::string, std::vector<LocalLabel>> locals_;
    std::map<std::string, int32_t> internal_labels_;  // labels of the plugin expansions
    // Numbers the plugin expansions so that their internal labels, plugin1.ready and the like,
    // never repeat.
    int plugin_count_ = 0;
    std::map<std::string, std::string> plugin_files_;  // file name in the temporary folder (lower case): its source
    // A counter shared by label definitions and pushed instructions; comparing seq values tells
    // whether a label lies before or after an instruction.
    int seq_ = 0;
    std::vector<std::pair<int, std::string>> dangling_;  // labels that mark no instruction yet

    // Only records the message; parsing and resolving go on, so one run reports every problem it
    // finds.
    void error(int line, int column, const std::string& message) {
        errors_.push_back({file_, line, column, message});
    }

    bool lex(const std::string& text, int line, std::vector<Token>& tokens);
    void parse_line(const std::string& text, int line);
    void define_label(const Token& t, int line);
    std::vector<Operand> split_operands(const std::vector<Token>& tokens, size_t from, int line);
    void parse_operands(const std::vector<Token>& tokens, size_t from, Pending& p);
    void expand_pseudo(const Pending& p);
    void expand_plugin(int line, int column, std::vector<Operand> operands);
    void add_generated(const Pending& p);
    // Like define_label, this names the index that the next pushed instruction will take.
    void define_internal(const std::string& name) {
        internal_labels_[name] = base_ + (int32_t)pending_.size();
    }
    bool add_extract(const Pending& p, const std::string& payload, const std::optional<Operand>& name);
    int param_by_name(const OpcodeInfo& op, const std::string& name);

    // Resolution of one operand by kind; false after reporting an error.
    bool resolve(const Pending& p, int index, ParamKind kind, const ScriptEntry& entry, int32_t& value,
                 AssembleResult& result, size_t entry_index);
    bool string_value(const Pending& p, int index, const Operand& o, bool number, int32_t& value);
    bool encode_literal(const Token& t, int line, std::string& out);
    bool slot_value(const Pending& p, const Operand& o, bool allow_none, int32_t& value);
    bool target_value(const Pending& p, const Operand& o, int32_t& value);
    bool immediate_value(const Pending& p, int index, const Operand& o, int64_t& value);
    bool expression(const Pending& p, const ParamInfo& info, const std::vector<Token>& t, size_t& at,
                    int64_t& value, int level);
    std::string describe(const Pending& p, int index) const {
        return "parameter '" + std::string(p.op->params[index].name) + "' of " + p.op->name;
    }
};

// Splits one line into tokens and stops at # or ; outside a string. Columns count characters, not
// bytes: advance skips UTF-8 continuation bytes (10xxxxxx), so a two-byte letter moves the column
// by one. The first error drops the whole line.
bool Assembler::lex(const std::string& text, int line, std::vector<Token>& tokens) {
    int column = 1;
    size_t i = 0;
    auto advance = [&](size_t to) {
        for (; i < to; ++i)
            if (((unsigned char)text[i] & 0xC0) != 0x80) ++column;
    };
    while (i < text.size()) {
        char c = text[i];
        int start_column = column;
        if (c == ' ' || c == '\t' || c == '\r') {
            advance(i + 1);
        } else if (c == '#' || c == ';') {
            break;
        } else if (c == '"') {
            size_t j = i + 1;
            std::string raw;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == '"') {
                    // A doubled quote stays doubled in raw, so the token keeps the script's own
                    // spelling of the contents.
                    if (j + 1 < text.size() && text[j + 1] == '"') {
                        raw += "\"\"";
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                raw += text[j++];
            }
            if (!closed) {
                error(line, start_column, "string without its closing double quote");
                return false;
            }
            tokens.push_back({Tok::string, raw, start_column});
            advance(j + 1);
        } else if (c == '$') {
            size_t j = i + 1;
            while (j < text.size() && is_ident_char(text[j])) ++j;
            tokens.push_back({Tok::slot, text.substr(i + 1, j - i - 1), start_column});
            advance(j);
        } else if (is_ident_start(c)) {
            size_t j = i;
            while (j < text.size() && is_ident_char(text[j])) ++j;
            tokens.push_back({Tok::ident, text.substr(i, j - i), start_column});
            advance(j);
        } else if (is_digit(c)) {
            size_t j = i;
            while (j < text.size() && (is_ident_char(text[j]))) ++j;
            tokens.push_back({Tok::word, text.substr(i, j - i), start_column});
            advance(j);
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            tokens.push_back({Tok::punct, "<<", start_column});
            advance(i + 2);
        } else if (c == ',' || c == ':' || c == '=' || c == '|' || c == '+' || c == '-' || c == '~' ||
                   c == '(' || c == ')') {
            tokens.push_back({Tok::punct, std::string(1, c), start_column});
            advance(i + 1);
        } else {
            size_t j = i;
            char32_t ch;
            next_utf8(text, j, ch);
            // The quoted text runs from i to where next_utf8 left j.
            error(line, start_column, "unexpected character '" + text.substr(i, j - i) + "'");
            return false;
        }
    }
    return true;
}

// Binds a label to the index the next pushed instruction will take, so a label alone on a line
// marks the instruction on a later line. Digit-only words become local labels, which may repeat;
// identifiers must be unique. Successful definitions wait in dangling_ until an instruction
// follows.
void Assembler::define_label(const Token& t, int line) {
    int32_t index = base_ + (int32_t)pending_.size();
    if (t.type == Tok::word) {
        if (!all_digits(t.text)) {
            error(line, t.column, "'" + t.text + "' is not a label name (local labels are digits only)");
            return;
        }
        // Taking seq_ here puts the label before an instruction on the same line, which takes the
        // next seq.
        locals_[t.text].push_back({seq_++, index});
    } else {
        if (t.text == "next" || t.text == "none") {
            error(line, t.column, "'" + t.text + "' is a reserved word and cannot name a label");
            return;
        }
        auto found = label_lines_.find(t.text);
        if (found != label_lines_.end()) {
            error(line, t.column,
                  "label '" + t.text + "' is already defined on line " + std::to_string(found->second));
            return;
        }
        labels_[t.text] = index;
        label_lines_[t.text] = line;
    }
    dangling_.push_back({line, t.text});
}

// p0 to p4 name a parameter by index as an alternative to its name; an index whose kind is unused
// counts as unknown and gives -1.
int Assembler::param_by_name(const OpcodeInfo& op, const std::string& name) {
    if (name.size() == 2 && name[0] == 'p' && name[1] >= '0' && name[1] <= '4') {
        int i = name[1] - '0';
        return op.params[i].kind == ParamKind::unused ? -1 : i;
    }
    for (int i = 0; i < 5; ++i)
        if (op.params[i].name && name == op.params[i].name) return i;
    return -1;
}

// The operands after an instruction's name, split at the commas outside
// parentheses.
std::vector<Operand> Assembler::split_operands(const std::vector<Token>& tokens, size_t from, int line) {
    std::vector<Operand> operands;
    if (from < tokens.size()) {
        operands.emplace_back();
        int depth = 0;
        for (size_t i = from; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.type == Tok::punct && t.text == "," && depth == 0) {
                // The empty operand is kept, and parse_operands skips it without using up a
                // position, so in "a,,b" the b takes the second position.
                if (operands.back().tokens.empty()) error(line, t.column, "missing parameter before ','");
                operands.emplace_back();
                // An operand starts just past its comma, where a "missing parameter after ','"
                // error will point if it stays empty.
                operands.back().column = t.column + 1;
                continue;
            }
            if (t.type == Tok::punct && t.text == "(") ++depth;
            if (t.type == Tok::punct && t.text == ")") --depth;
            if (operands.back().tokens.empty()) operands.back().column = t.column;
            operands.back().tokens.push_back(t);
        }
        if (operands.back().tokens.empty()) {
            error(line, operands.back().column, "missing parameter after ','");
            operands.pop_back();
        }
    }
    return operands;
}

// Places each operand in p.params either by name (name = value, or p0 = value) or by position,
// skipping parameters of kind unused. For parameters a, b and c, "x, c = y" fills params[0] and
// params[2] and leaves b to its default. After the first named operand, positional ones are
// rejected.
void Assembler::parse_operands(const std::vector<Token>& tokens, size_t from, Pending& p) {
    std::vector<Operand> operands = split_operands(tokens, from, p.line);
    int position = 0;
    bool named_seen = false;
    for (Operand& o : operands) {
        if (o.tokens.empty()) continue;
        int index;
        int where = o.column;
        if (o.tokens.size() >= 2 && o.tokens[0].type == Tok::ident && o.tokens[1].type == Tok::punct &&
            o.tokens[1].text == "=") {
            index = param_by_name(*p.op, o.tokens[0].text);
            if (index < 0) {
                error(p.line, o.tokens[0].column,
                      std::string(p.op->name) + " has no parameter '" + o.tokens[0].text + "'");
                continue;
            }
            int column = o.tokens[0].column;
            o.tokens.erase(o.tokens.begin(), o.tokens.begin() + 2);
            if (o.tokens.empty()) {
                error(p.line, column, "no value given for " + describe(p, index));
                continue;
            }
            o.column = o.tokens[0].column;
            named_seen = true;
        } else {
            if (named_seen) {
                error(p.line, o.column, "a parameter by position cannot follow one given by name");
                continue;
            }
            while (position < 5 && p.op->params[position].kind == ParamKind::unused) ++position;
            if (position >= 5) {
                error(p.line, o.column, std::string("too many parameters for ") + p.op->name);
                // Stops at the first extra operand, so a long surplus gives one message.
                break;
            }
            index = position++;
        }
        // Catches a parameter set both ways, as in "x, a = y" where a is the first parameter.
        if (p.params[index]) {
            error(p.line, where, describe(p, index) + " is given twice");
            continue;
        }
        p.params[index] = o;
    }
}

// Reads leading "name:" pairs as label definitions, several of which may share a line, then the
// instruction. A real opcode becomes one Pending. file and files go through parse_operands and
// expand_pseudo, while plugin takes its raw operands because its string arguments are unbounded in
// number, beyond the five parameter slots.
void Assembler::parse_line(const std::string& text, int line) {
    std::vector<Token> tokens;
    if (!lex(text, line, tokens)) return;
    size_t i = 0;
    while (i + 1 < tokens.size() && (tokens[i].type == Tok::ident || tokens[i].type == Tok::word) &&
           tokens[i + 1].type == Tok::punct && tokens[i + 1].text == ":") {
        define_label(tokens[i], line);
        i += 2;
    }
    if (i >= tokens.size()) return;
    const Token& name = tokens[i];
    if (name.type != Tok::ident) {
        error(line, name.column, "expected an instruction name, found '" + name.text + "'");
        return;
    }
    const OpcodeInfo* op = find_opcode(name.text);
    if (!op) {
        if (const OpcodeInfo* pseudo = find_pseudo(name.text)) {
            if (pseudo->opcode == kPseudoPlugin) {
                expand_plugin(line, name.column, split_operands(tokens, i + 1, line));
                return;
            }
            Pending p;
            p.line = line;
            p.column = name.column;
            p.op = pseudo;
            // The pseudo Pending itself is never pushed; each entry it generates takes its own
            // seq.
            p.seq = 0;
            parse_operands(tokens, i + 1, p);
            expand_pseudo(p);
            return;
        }
        error(line, name.column, "unknown instruction '" + name.text + "'");
        return;
    }
    Pending p;
    p.line = line;
    p.column = name.column;
    p.op = op;
    // Taken after the seq of any labels on this line, so a 1b in this instruction finds a "1:" on
    // the same line.
    p.seq = seq_++;
    parse_operands(tokens, i + 1, p);
    pending_.push_back(std::move(p));
    // Labels waiting for an instruction now have one.
    dangling_.clear();
}

// Encodes a string token through encode_text and reports each problem it returns. For script
// strings a problem's column is an offset from the token's column; generated strings have no text
// in the line, so their problems point at the token's column and carry the origin as a prefix,
// such as "file name 'x': ".
bool Assembler::encode_literal(const Token& t, int line, std::string& out) {
    std::vector<TextProblem> problems;
    bool ok = encode_text(t.text, converter_, true, out, problems);
    for (const TextProblem& p : problems) {
        if (t.origin.empty()) error(line, t.column + p.column, p.message);
        else error(line, t.column, t.origin + ": " + p.message);
    }
    return ok;
}

// One extract_file of a payload file, with the file's time, in place of a
// pseudo-instruction; false after an error.
bool Assembler::add_extract(const Pending& p, const std::string& payload, const std::optional<Operand>& name) {
    // sources_ is non-null here, since expand_pseudo returns before calling this when it is
    // absent.
    const Operand& source = *p.params[0];
    int64_t time = -1;
    std::string message;
    if (!sources_->time(payload, time, message)) {
        error(p.line, source.column, message);
        return false;
    }
    Pending e;
    e.line = p.line;
    e.column = p.column;
    e.op = find_opcode(OP_EXTRACT_FILE);
    e.seq = seq_++;
    // The pseudo-instruction's overwrite operand, given or not, becomes extract_file's first
    // parameter.
    e.params[0] = p.params[2];
    e.params[1] = name;
    Operand data;
    data.column = source.column;
    // The payload's name as the resolver knows it.
    data.tokens.push_back({Tok::string, quote(payload), source.column});
    e.params[2] = data;
    // The time is split into two 32-bit words written in hex, low half in parameter 3 and high
    // half in 4: 0x100000002 gives 0x00000002 and 0x00000001. A negative time leaves both unset,
    // and run() treats them as not given.
    if (time >= 0) {
        char word[16];
        for (int half = 0; half < 2; ++half) {
            std::snprintf(word, sizeof word, "0x%08X", (unsigned)(uint32_t)((uint64_t)time >> (32 * half)));
            Operand o;
            o.column = source.column;
            o.tokens.push_back({Tok::word, word, source.column});
            e.params[3 + half] = o;
        }
    }
    pending_.push_back(std::move(e));
    dangling_.clear();
    return true;
}

// Replaces file or files with ordinary instructions. file emits one extract_file whose target
// defaults to the source's last path component. files lists the folder through sources_->tree,
// creates each folder under {output_dir}, and extracts each file below the optional target folder.
void Assembler::expand_pseudo(const Pending& p) {
    const bool tree = p.op->opcode == kPseudoFiles;
    const std::string what = std::string(p.op->name);
    if (!p.params[0]) {
        error(p.line, p.column, "missing parameter 'source' of " + what);
        return;
    }
    const Operand& source = *p.params[0];
    if (source.tokens.size() != 1 || source.tokens[0].type != Tok::string) {
        error(p.line, source.column,
              std::string("expected the path of the payload ") + (tree ? "folder" : "file") + " in double quotes for " +
                  describe(p, 0));
        return;
    }
    if (!sources_) {
        error(p.line, source.column, "no payload files can be named here");
        return;
    }
    std::string path = unquote(source.tokens[0].text);
    if (!tree) {
        std::optional<Operand> name = p.params[1];
        if (!name) {
            // Cuts at the last / or \, so a/b\c.dll gives c.dll; a path ending in a separator has
            // an empty base and is rejected.
            size_t cut = path.find_last_of("/\\");
            std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
            if (base.empty()) {
                error(p.line, source.column, "'" + path + "' names no file");
                return;
            }
            const std::string problem = windows_name_problem(base);
            if (!problem.empty()) {
                error(p.line, source.column,
                      "file name '" + base + "': " + problem + "; give it a target name: file \"" + path + "\", \"name\"");
                return;
            }
            Operand o;
            o.column = source.column;
            // The origin makes encoding problems name the file rather than point into generated
            // text.
            o.tokens.push_back({Tok::string, literal_path(base), source.column, "file name '" + base + "'"});
            name = o;
        }
        add_extract(p, path, name);
        return;
    }

    // A folder: its target folder, relative to the output folder.
    std::string target;
    if (p.params[1]) {
        const Operand& t = *p.params[1];
        if (t.tokens.size() != 1 || t.tokens[0].type != Tok::string) {
            error(p.line, t.column, "expected a folder name in double quotes for " + describe(p, 1));
            return;
        }
        target = unquote(t.tokens[0].text);
        if (target.find_first_of("{}:") != std::string::npos || (!target.empty() && (target[0] == '/' || target[0] == '\\'))) {
            error(p.line, t.column,
                  "the target of files is a folder relative to the output folder, without placeholders or a "
                  "drive: '" + target + "'");
            return;
        }
        for (char& c : target)
            if (c == '\\') c = '/';
        while (!target.empty() && target.back() == '/') target.pop_back();
    }
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    std::vector<SourceEntry> entries;
    std::string message;
    if (!sources_->tree(path, entries, message)) {
        error(p.line, source.column, message);
        return;
    }
    const OpcodeInfo* create = find_opcode(OP_CREATE_DIRECTORY);
    // Each folder is created as {output_dir}, a backslash, then its name.
    auto create_directory = [&](const std::string& folder) {
        Pending e;
        e.line = p.line;
        e.column = p.column;
        e.op = create;
        e.seq = seq_++;
        Operand o;
        o.column = source.column;
        o.tokens.push_back({Tok::string, "{output_dir}\\" + literal_path(folder), source.column,
                            "folder name '" + folder + "'"});
        e.params[0] = o;
        pending_.push_back(std::move(e));
        dangling_.clear();
    };
    // Without a target the entries land directly in the output folder; with target sub, the entry
    // a/b.txt becomes sub/a/b.txt.
    const std::string prefix = target.empty() ? std::string() : target + "/";
    // Names from the disk that Windows cannot hold would be installed under
    // another name, into a stream of another file, or not at all.
    bool names_ok = true;
    for (const SourceEntry& entry : entries) {
        // The last path component; with no '/' in the path, rfind gives npos, and npos + 1 wraps
        // to 0, taking the whole path.
        const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
        const std::string problem = windows_name_problem(name);
        if (problem.empty()) continue;
        error(p.line, source.column, (entry.directory ? "folder name '" : "file name '") + entry.path + "': " + problem);
        names_ok = false;
    }
    // Every name is checked and reported before any instruction is emitted, so a bad name adds
    // nothing to pending_.
    if (!names_ok) return;
    // The target folder is created before any entry that lies inside it.
    if (!target.empty()) create_directory(target);
    for (const SourceEntry& entry : entries) {
        if (entry.directory) {
            create_directory(prefix + entry.path);
            continue;
        }
        Operand o;
        o.column = source.column;
        o.tokens.push_back({Tok::string, literal_path(prefix + entry.path), source.column,
                            "file name '" + prefix + entry.path + "'"});
        // The payload path is the source folder joined with the entry's relative path; a failure
        // stops the rest of the folder.
        if (!add_extract(p, path + "/" + entry.path, o)) return;
    }
}

// Pushes a copy with a fresh seq, so generated entries are ordered against local label definitions
// just like written ones.
void Assembler::add_generated(const Pending& p) {
    pending_.push_back(p);
    pending_.back().seq = seq_++;
    dangling_.clear();
}

// A call of a plug-in library's function with string arguments:
//
//       compare_string "{temp_directory}", "", next, ready   # no temporary folder yet:
//       stack $var0                                          #   make one, $var0 kept
//       get_temp_file_name $var0
//       delete_file $var0
//       create_directory $var0
//       remember_temp_directory
//       stack $var0, pop
//       compare_string "{temp_directory}", "", done, next    # none could be made
// ready:
//       if_file_exists "{temp_directory}\lib.dll", call, next
//       extract_file always, "{temp_directory}\lib.dll", "path/to/lib.dll"
// call: stack "argN" ... stack "arg1"                        # the plug-in pops arg1 first
//       call_library "{temp_directory}\lib.dll", "function", none, true
// done:
//
// The library stays loaded, so that it keeps its state between calls and
// the file in use is never extracted over. When no temporary folder can be
// made (the error count has then risen), nothing is pushed and nothing
// called, rather than writing the library to a drive's root.
void Assembler::expand_plugin(int line, int column, std::vector<Operand> operands) {
    // operands[0] is the library, operands[1] the function, and any further operands are its
    // arguments.
    if (operands.size() < 2) {
        error(line, column, std::string("missing parameter '") + (operands.empty() ? "library" : "function") +
                                "' of plugin");
        return;
    }
    const Operand& library = operands[0];
    if (library.tokens.size() != 1 || library.tokens[0].type != Tok::string) {
        error(line, library.column, "expected the path of the plug-in library in double quotes for parameter 'library' of plugin");
        return;
    }
    // Every argument is one string operand: a text, a variable, a number or none.
    bool ok = true;
    for (size_t i = 1; i < operands.size(); ++i) {
        const std::vector<Token>& t = operands[i].tokens;
        // These shapes are the ones string_value accepts; a negative number lexes as a '-' token
        // and a word, so it is checked separately.
        const bool single = t.size() == 1 && (t[0].type == Tok::string || t[0].type == Tok::slot ||
                                              t[0].type == Tok::word || (t[0].type == Tok::ident && t[0].text == "none"));
        const bool negative = t.size() == 2 && t[0].type == Tok::punct && t[0].text == "-" && t[1].type == Tok::word;
        if (!single && !negative) {
            error(line, operands[i].column,
                  i == 1 ? std::string("expected a string or variable for parameter 'function' of plugin")
                         : "expected a string or variable for argument " + std::to_string(i - 1) + " of plugin");
            ok = false;
        }
    }
    if (!ok) return;
    const std::string path = unquote(library.tokens[0].text);
    const size_t cut = path.find_last_of("/\\");
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    if (base.empty()) {
        error(line, library.column, "'" + path + "' names no file");
        return;
    }

    // One library per name in the temporary folder: a second one of the same
    // name would never be extracted, and the first one would be called.
    std::string source = path, key = base;
    for (char& c : source)
        if (c == '\\') c = '/';
    while (source.compare(0, 2, "./") == 0) source.erase(0, 2);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    // emplace keeps the first source stored for a key, so calling the same library again passes
    // and a different path with the same name fails.
    auto known = plugin_files_.emplace(key, source).first;
    if (known->second != source) {
        error(line, library.column, "the plug-in libraries '" + known->second + "' and '" + source +
                                        "' would share the name '" + base + "' in the temporary folder");
        return;
    }

    // The expansions are numbered from 1: plugin1., plugin2. and so on.
    const std::string prefix = "plugin" + std::to_string(++plugin_count_) + ".";
    const int at = library.column;
    // Every generated operand uses the library operand's column, so errors in generated code point
    // at the library.
    auto operand = [&](Tok type, const std::string& text, const std::string& origin = std::string()) {
        Operand o;
        o.column = at;
        o.tokens.push_back({type, text, at, origin});
        return o;
    };
    auto entry = [&](int32_t opcode) {
        Pending e;
        e.line = line;
        e.column = column;
        e.op = find_opcode(opcode);
        e.seq = 0;
        return e;
    };
    const Operand temp = operand(Tok::string, "{temp_directory}");
    const Operand empty = operand(Tok::string, "");
    const Operand var0 = operand(Tok::slot, "var0");
    const Operand next = operand(Tok::ident, "next");
    const Operand target = operand(Tok::string, "{temp_directory}\\" + literal_path(base), "plug-in file name '" + base + "'");

    Pending e = entry(OP_COMPARE_STRING);
    e.params[0] = temp;
    e.params[1] = empty;
    e.params[2] = next;
    e.params[3] = operand(Tok::internal, prefix + "ready");
    add_generated(e);
    e = entry(OP_STACK);
    e.params[0] = var0;
    add_generated(e);
    e = entry(OP_GET_TEMP_FILE_NAME);
    e.params[0] = var0;
    add_generated(e);
    e = entry(OP_DELETE_FILE);
    e.params[0] = var0;
    add_generated(e);
    e = entry(OP_CREATE_DIRECTORY);
    e.params[0] = var0;
    add_generated(e);
    add_generated(entry(OP_REMEMBER_TEMP_DIRECTORY));
    e = entry(OP_STACK);
    e.params[0] = var0;
    e.params[1] = operand(Tok::ident, "pop");
    add_generated(e);
    e = entry(OP_COMPARE_STRING);
    e.params[0] = temp;
    e.params[1] = empty;
    e.params[2] = operand(Tok::internal, prefix + "done");
    e.params[3] = next;
    add_generated(e);

    // ready marks the if_file_exists pushed next, because define_internal takes the index the next
    // add_generated will use.
    define_internal(prefix + "ready");
    e = entry(OP_IF_FILE_EXISTS);
    e.params[0] = target;
    e.params[1] = operand(Tok::internal, prefix + "call");
    e.params[2] = next;
    add_generated(e);
    e = entry(OP_EXTRACT_FILE);
    e.params[0] = operand(Tok::ident, "always");
    e.params[1] = target;
    e.params[2] = library;  // the payload, by the name written
    add_generated(e);

    define_internal(prefix + "call");
    // Pushes from the last operand down to operands[2]; for arguments a and b it pushes b and then
    // a.
    for (size_t i = operands.size(); i-- > 2;) {
        e = entry(OP_STACK);
        e.params[0] = operands[i];
        add_generated(e);
    }
    e = entry(OP_CALL_LIBRARY);
    e.params[0] = target;
    e.params[1] = operands[1];
    e.params[2] = operand(Tok::ident, "none");  // the plug-in form of the call
    e.params[3] = operand(Tok::word, "1");      // kept loaded
    add_generated(e);
    // done marks whatever instruction follows the expansion, so a failed temporary folder skips
    // the whole call.
    define_internal(prefix + "done");
}

// Stores the operand as a pooled encoded string and returns the pool's value for it. Variables
// become one code character, SC_USER_VAR + slot; numbers become the decimal text of their 32-bit
// signed value, so 0xFFFFFFFF is stored as "-1". none gives -1 and adds nothing to the pool. The
// number flag only changes the error message: numbers are accepted either way.
bool Assembler::string_value(const Pending& p, int index, const Operand& o, bool number, int32_t& value) {
    const std::vector<Token>& t = o.tokens;
    std::string stored;
    if (t.size() == 1 && t[0].type == Tok::string) {
        if (!encode_literal(t[0], p.line, stored)) return false;
    } else if (t.size() == 1 && t[0].type == Tok::slot) {
        int slot = slot_index(t[0].text);
        if (slot < 0) {
            error(p.line, t[0].column, "unknown variable '$" + t[0].text + "'");
            return false;
        }
        // A variable is a single code character whose value is offset from SC_USER_VAR.
        stored = std::string(1, (char)(unsigned char)(SC_USER_VAR + slot));
    } else if (t.size() == 1 && t[0].type == Tok::ident && t[0].text == "none") {
        value = -1;
        return true;
    } else if ((t.size() == 1 && t[0].type == Tok::word) ||
               (t.size() == 2 && t[0].type == Tok::punct && t[0].text == "-" && t[1].type == Tok::word)) {
        const Token& w = t.back();
        int64_t v;
        if (!parse_word_number(w.text, v)) {
            error(p.line, w.column, "'" + w.text + "' is not a number");
            return false;
        }
        if (t.size() == 2) v = -v;
        // Only the lower bound needs a check, because parse_word_number already caps the magnitude
        // at 0xFFFFFFFF; -0x80000001 fails here.
        if (v < INT32_MIN) {
            error(p.line, w.column, "number out of range");
            return false;
        }
        // Positive values above INT32_MAX wrap, so 0x80000000 is stored as -2147483648.
        stored = std::to_string((int32_t)(uint32_t)(uint64_t)v);
    } else {
        error(p.line, o.column,
              std::string(number ? "expected a number, string or variable for "
                                 : "expected a string or variable for ") +
                  describe(p, index));
        return false;
    }
    value = pool_.add_encoded(stored);
    return true;
}

bool Assembler::slot_value(const Pending& p, const Operand& o, bool allow_none, int32_t& value) {
    const std::vector<Token>& t = o.tokens;
    if (t.size() == 1 && t[0].type == Tok::slot) {
        int slot = slot_index(t[0].text);
        if (slot < 0) {
            error(p.line, t[0].column, "unknown variable '$" + t[0].text + "'");
            return false;
        }
        value = slot;
        return true;
    }
    if (allow_none && t.size() == 1 && t[0].type == Tok::ident && t[0].text == "none") {
        value = -1;
        return true;
    }
    error(p.line, o.column, std::string("expected a variable such as $var0") + (allow_none ? " or none" : ""));
    return false;
}

// Encodes a jump target as one int: 0 for next, the entry index plus 1 for a label, and -(slot +
// 1) for a variable. Index 0 gives 1 and slot 0 gives -1, so the three ranges never overlap.
// Labels are looked up only now, after every line has been parsed, so forward references work.
bool Assembler::target_value(const Pending& p, const Operand& o, int32_t& value) {
    const std::vector<Token>& t = o.tokens;
    if (t.size() == 1 && t[0].type == Tok::internal) {
        // Every internal name a generated operand refers to is defined by the same expansion, so
        // the lookup finds it.
        value = internal_labels_.at(t[0].text) + 1;
        return true;
    }
    if (t.size() == 1 && t[0].type == Tok::ident) {
        if (t[0].text == "next") {
            value = 0;
            return true;
        }
        auto found = labels_.find(t[0].text);
        if (found == labels_.end()) {
            error(p.line, t[0].column, "unknown label '" + t[0].text + "'");
            return false;
        }
        value = found->second + 1;
        return true;
    }
    if (t.size() == 1 && t[0].type == Tok::slot) {
        int slot = slot_index(t[0].text);
        if (slot < 0) {
            error(p.line, t[0].column, "unknown variable '$" + t[0].text + "'");
            return false;
        }
        value = -(slot + 1);
        return true;
    }
    if (t.size() == 1 && t[0].type == Tok::word) {
        const std::string& w = t[0].text;
        // A local reference is digits followed by f or b. With "1:" before a, then b, then "1:"
        // before c, an operand 1b of instruction b picks a's index, the last definition with a
        // smaller seq, and 1f picks c's, the first with a larger one.
        char direction = w.back();
        std::string number = w.substr(0, w.size() - 1);
        if ((direction == 'f' || direction == 'b') && all_digits(number)) {
            auto found = locals_.find(number);
            if (found != locals_.end()) {
                const std::vector<LocalLabel>& defs = found->second;
                if (direction == 'b') {
                    for (size_t k = defs.size(); k-- > 0;)
                        if (defs[k].seq < p.seq) {
                            value = defs[k].index + 1;
                            return true;
                        }
                } else {
                    for (const LocalLabel& d : defs)
                        if (d.seq > p.seq) {
                            value = d.index + 1;
                            return true;
                        }
                }
            }
            error(p.line, t[0].column,
                  "no local label '" + number + ":' " + (direction == 'f' ? "below" : "above") + " this line");
            return false;
        }
    }
    error(p.line, o.column, "expected a label, a local label such as 1f or 1b, next, or a variable");
    return false;
}

// Recursive descent by level: level 0 handles |, + and - from left to right, level 1 handles <<,
// and level 2 takes a unary - or ~, a parenthesised expression, a number or a symbol. 1 << 4 | 2
// gives 18, and -1 << 1 gives 0xFFFFFFFE. |, ~ and << work on the low 32 bits, while + and - work
// in 64 bits and are range-checked by immediate_value.
bool Assembler::expression(const Pending& p, const ParamInfo& info, const std::vector<Token>& t, size_t& at,
                           int64_t& value, int level) {
    auto is = [&](const char* s) { return at < t.size() && t[at].type == Tok::punct && t[at].text == s; };
    int line = p.line;
    if (level == 0) {  // a | b, a + b, a - b
        if (!expression(p, info, t, at, value, 1)) return false;
        while (is("|") || is("+") || is("-")) {
            std::string op = t[at++].text;
            int64_t rhs;
            if (!expression(p, info, t, at, rhs, 1)) return false;
            value = op == "|" ? (int64_t)((uint32_t)value | (uint32_t)rhs) : op == "+" ? value + rhs : value - rhs;
        }
        return true;
    }
    if (level == 1) {  // a << b
        if (!expression(p, info, t, at, value, 2)) return false;
        while (is("<<")) {
            int column = t[at++].column;
            int64_t rhs;
            if (!expression(p, info, t, at, rhs, 2)) return false;
            // Keeps the shift within uint32_t, where a count of 32 or more would be undefined.
            if (rhs < 0 || rhs > 31) {
                error(line, column, "shift count must be 0 to 31");
                return false;
            }
            value = (int64_t)((uint32_t)value << rhs);
        }
        return true;
    }
    if (at >= t.size()) {
        error(line, t.empty() ? 0 : t.back().column, "expression ends too early");
        return false;
    }
    const Token& tok = t[at++];
    if (tok.type == Tok::punct && (tok.text == "-" || tok.text == "~")) {
        if (!expression(p, info, t, at, value, 2)) return false;
        // ~ flips only the low 32 bits, so ~0 gives 4294967295, not -1.
        value = tok.text == "-" ? -value : (int64_t)(~(uint32_t)value);
        return true;
    }
    if (tok.type == Tok::punct && tok.text == "(") {
        if (!expression(p, info, t, at, value, 0)) return false;
        if (!is(")")) {
            error(line, tok.column, "'(' without its ')'");
            return false;
        }
        ++at;
        return true;
    }
    if (tok.type == Tok::word) {
        if (!parse_word_number(tok.text, value)) {
            error(line, tok.column, "'" + tok.text + "' is not a number");
            return false;
        }
        return true;
    }
    if (tok.type == Tok::ident) {
        // The parameter's own symbols are tried first, so a name in both sets takes the
        // parameter's value.
        if (find_symbol(info.symbols, tok.text, value) || find_symbol(&common_symbols(), tok.text, value))
            return true;
        error(line, tok.column, "unknown value '" + tok.text + "' for parameter '" + info.name + "' of " + p.op->name);
        return false;
    }
    error(line, tok.column, "expected a number for parameter '" + std::string(info.name) + "' of " + p.op->name);
    return false;
}

// Requires the expression to use every token, so "1 2" fails at the 2.
bool Assembler::immediate_value(const Pending& p, int index, const Operand& o, int64_t& value) {
    size_t at = 0;
    if (!expression(p, p.op->params[index], o.tokens, at, value, 0)) return false;
    if (at < o.tokens.size()) {
        error(p.line, o.tokens[at].column, "unexpected '" + o.tokens[at].text + "' in " + describe(p, index));
        return false;
    }
    // Accepts INT32_MIN to UINT32_MAX, so both -1 and 0xFFFFFFFF pass; resolve then keeps the low
    // 32 bits, which makes those two the same value.
    if (value < INT32_MIN || value > (int64_t)UINT32_MAX) {
        error(p.line, o.column, "value of " + describe(p, index) + " does not fit in 32 bits");
        return false;
    }
    return true;
}

// Converts operand index into its entry value by kind. The dependent kinds pick a concrete kind
// from parameters run() resolved in its first pass, read through params as p0 onward: binary
// registry data is a payload block, a stack value that pops is a slot, and a section value follows
// params[1].
bool Assembler::resolve(const Pending& p, int index, ParamKind kind, const ScriptEntry& entry, int32_t& value,
                        AssembleResult& result, size_t entry_index) {
    const Operand& o = *p.params[index];
    const int32_t* params = &entry.p0;
    switch (kind) {
        case ParamKind::unused:
            return true;
        case ParamKind::string:
            return string_value(p, index, o, false, value);
        case ParamKind::number:
            return string_value(p, index, o, true, value);
        case ParamKind::immediate: {
            int64_t v;
            if (!immediate_value(p, index, o, v)) return false;
            value = (int32_t)(uint32_t)(uint64_t)v;
            return true;
        }
        case ParamKind::slot:
            return slot_value(p, o, false, value);
        case ParamKind::slot_or_none:
            return slot_value(p, o, true, value);
        case ParamKind::target:
            return target_value(p, o, value);
        case ParamKind::block: {
            if (o.tokens.size() != 1 || o.tokens[0].type != Tok::string) {
                error(p.line, o.column, "expected a payload name in double quotes for " + describe(p, index));
                return false;
            }
            const std::string name = unquote(o.tokens[0].text);
            size_t payload = 0;
            std::string message;
            if (!payloads_) {
                error(p.line, o.column, "no payload files can be named here");
                return false;
            }
            if (!payloads_(name, payload, message)) {
                error(p.line, o.column, message.empty() ? "unknown payload '" + name + "'" : message);
                return false;
            }
            // A block's own value stays 0; block_references records which entry and parameter name
            // which payload.
            result.block_references.push_back({entry_index, index, payload});
            value = 0;
            return true;
        }
        case ParamKind::registry_data:  // the binary type takes a payload block
            return resolve(p, index, params[4] == REG_KIND_BINARY ? ParamKind::block : ParamKind::string, entry,
                           value, result, entry_index);
        case ParamKind::stack_value:  // a pop writes into a slot
            return resolve(p, index, is_pop(params) ? ParamKind::slot : ParamKind::string, entry, value, result,
                           entry_index);
        case ParamKind::section_value:
            return resolve(p, index,
                           params[1] == SECTION_SET_NAME    ? ParamKind::string
                           : params[1] == SECTION_SET_FLAGS ? ParamKind::number
                                                            : ParamKind::slot,
                           entry, value, result, entry_index);
    }
    return false;
}

// Kinds whose meaning depends on other parameters of the same entry, which is why run() resolves
// them in a second pass.
bool is_dependent(ParamKind k) {
    return k == ParamKind::registry_data || k == ParamKind::stack_value || k == ParamKind::section_value;
}

// Parses every line, then resolves each pending instruction into one entry and records its line.
// Resolution goes on after errors, so every problem is reported; assemble discards the entries
// when any error was found.
void Assembler::run(const std::string& source, AssembleResult& result) {
    size_t start = 0;
    int line = first_line_;
    // The <= makes the text after the last newline a line, even when it is empty; lines are
    // numbered from first_line_.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        parse_line(source.substr(start, end - start), line);
        start = end + 1;
        ++line;
    }
    // Labels still waiting at the end mark no instruction.
    for (const auto& d : dangling_) error(d.first, 0, "label '" + d.second + "' is not followed by an instruction");

    for (const Pending& p : pending_) {
        ScriptEntry entry = {p.op->opcode, 0, 0, 0, 0, 0};
        int32_t* params = &entry.p0;
        // This equals base_ plus the position in pending_, the same numbering that labels use.
        size_t entry_index = (size_t)base_ + result.entries.size();
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 5; ++i) {
                const ParamInfo& info = p.op->params[i];
                // Pass 0 takes the independent kinds and pass 1 the dependent ones, so is_pop and
                // params[4] read values already resolved.
                if (is_dependent(info.kind) != (pass == 1)) continue;
                if (!p.params[i]) {
                    // A pop needs its variable, binary registry data its payload.
                    bool needed = info.required || (info.kind == ParamKind::stack_value && is_pop(params)) ||
                                  (info.kind == ParamKind::registry_data && params[4] == REG_KIND_BINARY);
                    if (needed) {
                        error(p.line, p.column, "missing " + describe(p, i));
                    } else if (info.default_text) {
                        // A default text is encoded into the pool like a written string.
                        params[i] = pool_.add_encoded(info.default_text);
                    } else {
                        params[i] = info.default_value;
                    }
                    continue;
                }
                resolve(p, i, info.kind, entry, params[i], result, entry_index);
            }
        }
        result.entries.push_back(entry);
        result.lines.push_back(p.line);
    }
    // The last entry must be OP_RETURN, written 'end'.
    if (!pending_.empty() && pending_.back().op->opcode != OP_RETURN)
        error(pending_.back().line, 0, "the code must end with 'end'; it would run on into whatever follows");
    // Only named labels are returned; local and internal labels are not.
    result.labels = labels_;
    sort_by_line(errors_);
    result.errors = std::move(errors_);
}

}  // namespace

// The model's current entry count becomes the base for label indexes and block references. Work is
// done on a copy of the pool.
AssembleResult assemble(const std::string& source, DataBlockModel& model, const std::string& file, int first_line,
                        const Converter& converter, const PayloadResolver& payloads, const PayloadSource* sources) {
    AssembleResult result;
    StringPool pool = model.pool;  // committed only when everything assembled
    Assembler assembler(file, first_line, converter, payloads, sources, pool, (int32_t)model.entries.size());
    assembler.run(source, result);
    // On failure only the errors are kept, and model is left untouched.
    if (!result.ok()) {
        result.entries.clear();
        result.lines.clear();
        result.block_references.clear();
        result.labels.clear();
        return result;
    }
    model.pool = std::move(pool);
    model.entries.insert(model.entries.end(), result.entries.begin(), result.entries.end());
    model.block_references.insert(model.block_references.end(), result.block_references.begin(),
                                  result.block_references.end());
    return result;
}

}  // namespace quillmar
