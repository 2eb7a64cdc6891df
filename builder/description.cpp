/*
 * Reads a TOML installer description into a DataBlockModel. A pre-scan first refuses characters
 * and shapes the TOML library cannot take, then the text is parsed and a Loader fills the model in
 * a fixed order. The script is assembled first, because the installer settings, callbacks,
 * sections and the uninstaller name its labels. Sections are sized from the extract_file entries
 * they span, section descriptions get a generated hover callback, and the registration tables
 * become a hidden install section plus a removal segment in the uninstaller. Languages come last,
 * so that their page texts can be cleared for pages not asked for and given the license text.
 * Every problem goes as a Diagnostic into one shared list, and load_description hands over the
 * model only when no new diagnostic was added.
 */
#include "builder/description.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <toml++/toml.h>

#include "builder/assembler.h"
#include "builder/builtin_texts.h"
#include "builder/image.h"
#include "builder/opcodes.h"
#include "builder/source_files.h"
#include "datablock/string_codes.h"
#include "resources/resource_ids.h"

namespace quillmar {

namespace {

// Page texts that decide whether a page exists.
struct PageSwitch {
    // Name of the page as written in a pages list.
    const char* page;
    // Index into a language's page_texts.
    int entry;
};
// pages() looks page names up here. load() later sets REF_NONE in each language for every entry
// not asked for.
const PageSwitch kInstallerPages[] = {
    {"license", PT_LICENSE_TEXT}, {"components", PT_COMPONENTS_INTRO}, {"directory", PT_DIR_INTRO}};
// The uninstaller has only the confirm page.
const PageSwitch kUninstallerPages[] = {{"confirm", UPT_CONFIRM_INTRO}};

// The callbacks both header records have.
template <typename H>
int32_t* common_callback(H& h, const std::string& name) {
    // Works for both header types, which share these six fields. Any other name gives nullptr,
    // which callbacks() reports as an unknown callback.
    if (name == "on_init") return &h.on_init;
    if (name == "on_success") return &h.on_success;
    if (name == "on_failure") return &h.on_failure;
    if (name == "on_cancel") return &h.on_cancel;
    if (name == "on_next_page") return &h.on_next_page;
    if (name == "on_page_shown") return &h.on_page_shown;
    return nullptr;
}

// The uninstaller has only the shared callbacks.
int32_t* callback_field(UninstallHeader& h, const std::string& name) { return common_callback(h, name); }

// The installer adds four callbacks that only it has.
int32_t* callback_field(InstallHeader& h, const std::string& name) {
    if (int32_t* field = common_callback(h, name)) return field;
    if (name == "on_prev_page") return &h.on_prev_page;
    if (name == "on_verify_dir") return &h.on_verify_dir;
    if (name == "on_mouse_over_section") return &h.on_mouse_over_section;
    if (name == "on_selection_change") return &h.on_selection_change;
    return nullptr;
}

// Settings of both data blocks, then those of each one.
const std::vector<const char*> kCommonKeys = {"crc", "force_crc", "silent", "details", "auto_close", "no_root_dir",
                                              "smooth_progress", "coloured_progress", "background_window",
                                              "details_colours"};
// Joined with kCommonKeys to check the [installer] table. A key that installer() reads must be
// listed here, or it is reported as unknown.
const std::vector<const char*> kInstallerKeys = {"default_install_dir", "install_dir_registry", "pages",
                                                 "license_file", "license_background", "skip_dir_page_if_valid",
                                                 "install_types", "install_type_mode"};
// Joined with kCommonKeys to check the [uninstaller] table.
const std::vector<const char*> kUninstallerKeys = {"script", "code", "pages", "callbacks", "languages"};

// Only membership matters to known_keys, so the order of the joined list is irrelevant.
std::vector<const char*> joined_keys(const std::vector<const char*>& a, const std::vector<const char*>& b) {
    std::vector<const char*> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A language as the uninstaller inherits it when it names none of its own.
struct LanguageChoice {
    // The language number, 1 to 0xFFFF once checked.
    uint16_t id;
    // Not owned: it points either to the Loader's default converter or to the one find_code_page
    // returned.
    const Converter* converter;
};

// Holds references to the text, file name, base folder, converter and error list, all of which
// must outlive it. The members language_sources_, descriptions_ and registrations_ build up during
// one load(), so each Loader serves a single description.
class Loader {
public:
    // Stores references only; nothing is read until load().
    Loader(const std::string& text, const std::string& file, const std::string& base_dir,
           const Converter& converter, std::vector<Diagnostic>& errors)
        : text_(text), file_(file), base_dir_(base_dir), converter_(converter), errors_(errors) {}

    void load(DataBlockModel& m);

private:
    // first_script_line reads the raw text to locate script strings.
    const std::string& text_;
    const std::string& file_;
    const std::string& base_dir_;
    const Converter& converter_;
    // Every method appends its problems here. A load has failed when this list has grown.
    std::vector<Diagnostic>& errors_;

    void error(const toml::node* node, const std::string& message) { error((int)line_of(node), message); }
    void error(int line, const std::string& message) {
        // The column is always 0: only lines are reported.
        errors_.push_back({file_, line, 0, message});
    }
    static int line_of(const toml::node* node) {
        int line = node ? (int)node->source().begin.line : 0;
        return line > 0 ? line : 1;
    }

    // Adds a text to the pool, expanded or shown as stored; -1 after an error.
    int32_t text(DataBlockModel& m, const toml::node& node, bool expanded, const std::string& what,
                 const Converter& converter) {
        // A non-string node is reported and gives REF_NONE; a string node goes on to the text
        // overload below.
        const std::string* s = node.as_string() ? &node.as_string()->get() : nullptr;
        if (!s) {
            error(&node, what + " must be a string");
            return REF_NONE;
        }
        return text(m, *s, &node, expanded, what, converter);
    }
    // Same as above, with the description's default converter.
    int32_t text(DataBlockModel& m, const toml::node& node, bool expanded, const std::string& what) {
        return text(m, node, expanded, what, converter_);
    }
    int32_t text(DataBlockModel& m, const std::string& s, const toml::node* node, bool expanded,
                 const std::string& what, const Converter& converter) {
        // With expanded set, encode_text turns {name} placeholders into string codes; otherwise
        // convert_text keeps the text as written, in the converter's code page. Every problem
        // found is reported with its character position, and only a successful encoding is added
        // to the pool.
        std::string stored;
        std::vector<TextProblem> problems;
        bool ok = expanded ? encode_text(s, converter, false, stored, problems)
                           : convert_text(s, converter, stored, problems);
        for (const TextProblem& p : problems)
            error(node, what + ", character " + std::to_string(p.column) + ": " + p.message);
        return ok ? m.pool.add_encoded(stored) : REF_NONE;
    }

    // Every unknown key is reported, not just the first. Each lookup is a linear scan of the short
    // key list.
    void known_keys(const toml::table& t, const std::vector<const char*>& keys, const char* where) {
        for (const auto& kv : t) {
            bool known = false;
            for (const char* k : keys) known = known || kv.first.str() == k;
            if (!known)
                error(&kv.second, std::string("unknown setting '") + std::string(kv.first.str()) + "' in " + where);
        }
    }

    // An absent key gives nullptr silently. A present key that is not a table is reported, and
    // also gives nullptr.
    const toml::table* table(const toml::table& parent, const char* key, const std::string& what) {
        const toml::node* n = parent.get(key);
        if (!n) return nullptr;
        if (!n->as_table()) error(n, what + " must be a table");
        return n->as_table();
    }

    // A value of the wrong type is reported and the fallback is used, so that reading goes on.
    bool boolean(const toml::table& t, const char* key, bool fallback) {
        const toml::node* n = t.get(key);
        if (!n) return fallback;
        if (!n->is_boolean()) {
            error(n, std::string(key) + " must be true or false");
            return fallback;
        }
        return n->as_boolean()->get();
    }

    // The node must not be null: callers pass only nodes they have found. Both bounds are
    // inclusive.
    bool integer(const toml::node* n, const std::string& what, int64_t low, int64_t high, int64_t& value) {
        if (!n->is_integer()) {
            error(n, what + " must be an integer");
            return false;
        }
        value = n->as_integer()->get();
        if (value < low || value > high) {
            error(n, what + " must be from " + std::to_string(low) + " to " + std::to_string(high));
            return false;
        }
        return true;
    }

    // "#RRGGBB" as the stub's colour value (0x00BBGGRR); "none" or -1 for none.
    bool colour(const toml::node& n, const std::string& what, uint32_t& value) {
        // The integer -1 and the string "none" both mean no colour, 0xFFFFFFFF. A real colour
        // never sets the top byte, so it cannot be mistaken for none.
        if (n.is_integer() && n.as_integer()->get() == -1) {
            value = 0xFFFFFFFFu;
            return true;
        }
        const std::string* s = n.as_string() ? &n.as_string()->get() : nullptr;
        if (s && *s == "none") {
            value = 0xFFFFFFFFu;
            return true;
        }
        // Only exactly seven characters starting with '#' can be valid.
        bool ok = s && s->size() == 7 && (*s)[0] == '#';
        uint32_t rgb = 0;
        for (size_t i = 1; ok && i < 7; ++i) {
            char c = (*s)[i];
            // A non-hex digit gives -1, which clears ok and ends the loop after this step. The
            // mask keeps the shift harmless in that last step.
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            ok = d >= 0;
            rgb = rgb << 4 | (uint32_t)(d & 0xF);
        }
        if (!ok) {
            error(&n, what + " must be a colour \"#RRGGBB\" or \"none\"");
            return false;
        }
        // Swaps the red and blue bytes: "#102030" gives rgb 0x102030 and value 0x302010.
        value = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
        return true;
    }

    std::string source_path(const std::string& name) const {
        // Absolute names, and all names when there is no base folder, are used as written. Other
        // names are joined to the base with '/'.
        if (base_dir_.empty() || std::filesystem::u8path(name).is_absolute()) return name;
        return base_dir_ + "/" + name;
    }

    int first_script_line(const toml::node& node) {
        int line = (int)node.source().begin.line;
        int column = (int)node.source().begin.column;
        // A multi-line string whose delimiter ends its line starts on the next line.
        size_t at = 0;
        // Walks to the start of the token's line by counting '\n' characters.
        for (int l = 1; l < line && at != std::string::npos; ++l) {
            at = text_.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos) return line;
        // TOML columns count from 1, so column 1 is the line's first byte.
        at += (size_t)(column - 1);
        if (text_.compare(at, 3, "'''") == 0 || text_.compare(at, 3, "\"\"\"") == 0) {
            size_t after = at + 3;
            // Both a bare '\n' and "\r\n" after the delimiter count as the dropped line break.
            if (after < text_.size() && (text_[after] == '\n' || text_.compare(after, 2, "\r\n") == 0))
                return line + 1;
        }
        return line;
    }

    AssembleResult script(DataBlockModel& m, const toml::node* node, int missing_line, const std::string& what);
    bool label(const AssembleResult& code, const toml::node& n, const std::string& what, int32_t& index);
    template <typename H>
    void callbacks(H& h, const toml::node* node, const AssembleResult& code, const std::string& where);
    template <typename H>
    void common(const toml::table& t, H& h, uint32_t& flags);
    void installer(DataBlockModel& m, const toml::table& t, std::vector<int32_t>& page_switches);
    void sections(DataBlockModel& m, const toml::node* node, const AssembleResult& code);
    void describe_sections(DataBlockModel& m);
    bool language(DataBlockModel& m, const toml::node& entry, bool un, int64_t id, const Converter& converter,
                  const toml::table* texts, const toml::node* license_file = nullptr);
    void languages(DataBlockModel& m, const toml::node* node, bool un, std::vector<LanguageChoice>& chosen,
                   const std::vector<LanguageChoice>* inherited, const toml::node* owner);
    std::vector<int32_t> pages(const toml::table* t, bool un);
    void uninstaller(DataBlockModel& m, const toml::table& t, const std::vector<LanguageChoice>& inherited);

    // Of the languages being read, in order: the code page of each, its
    // table and its own license file (null when it names none).
    struct LanguageSource {
        // Kept in step with m.languages: language() pushes to both together, and load() reads both
        // with the same index.
        const Converter* converter;
        const toml::node* table;
        const toml::node* license_file;
    };
    // Cleared at the start of each languages() call, so it always describes the model being
    // filled.
    std::vector<LanguageSource> language_sources_;

    // The sections' descriptions: the section's index, the stored text and
    // the line of the description.
    struct SectionDescription {
        int32_t section;
        int32_t text;
        int line;
    };
    // Filled by sections() and used by describe_sections() to build the hover callback.
    std::vector<SectionDescription> descriptions_;

    // ---- Registration tables: what the installer registers from a hidden
    // section of its own and the uninstaller removes after its own code.

    // A text of a registration table, checked when it was read: stored into
    // the installer's pool and, for the removal, into the uninstaller's.
    struct Field {
        std::string text;
        const toml::node* node = nullptr;  // where the text came from (the table for a default)
        // False means no text at all: put() then stores nothing and gives REF_NONE.
        bool given = false;
    };
    // What the uninstaller deletes for a registry item: the value, the whole key, or nothing.
    enum class RegistryRemove { value, key, none };
    struct RegistryItem {
        // The number find_symbol gave for the root's name.
        uint32_t root;
        Field key, name, data;
        int32_t kind;           // REG_KIND_...
        int64_t dword = 0;      // the dword's data
        Bytes binary;           // the binary's data
        // Defaults to value unless the table sets remove.
        RegistryRemove remove;
    };
    struct IniItem {
        Field file, section, entry, value;
        // Defaults to true: the uninstaller deletes the entry.
        bool remove;
    };
    struct ShortcutItem {
        Field path, target, arguments, icon, working_dir;
        std::string folder;  // the folder part of the path's text
        bool remove;         // the uninstaller deletes the shortcut
        bool remove_folder = false;  // and then its folder, when empty
        // Packed as icon index in the low bits, the show value shifted by SHORTCUT_SHOW_SHIFT, and
        // the hotkey from bit 16.
        uint32_t options;
    };
    struct UninstallEntry {
        uint32_t root;
        Field key;  // the whole key under HKLM/HKCU ...
        std::vector<std::pair<const char*, Field>> strings;  // value name, data
        std::vector<std::pair<const char*, int64_t>> dwords;
        std::string command_encoded;  // UninstallString derived from write_uninstaller, as the pool stores it
    };
    struct Registrations {
        std::vector<RegistryItem> registry;
        std::vector<IniItem> ini;
        std::vector<ShortcutItem> shortcuts;
        std::optional<UninstallEntry> uninstall;
        bool removes = false;  // the uninstaller has something to remove
    };
    // Filled by read_registrations. install_registrations and remove_registrations both read it,
    // for the installer's model and the uninstaller's.
    Registrations registrations_;

    bool field(const toml::table& t, const char* key, const std::string& where, bool required, const char* fallback,
               bool removed, Field& out);
    int32_t put(DataBlockModel& m, const Field& f) const;
    void read_registrations(DataBlockModel& m, const toml::table& root);
    void read_registry(const toml::node& n, bool has_uninstaller);
    void read_ini(const toml::node& n, bool has_uninstaller);
    void read_shortcut(const toml::node& n, bool has_uninstaller);
    void read_uninstall_entry(DataBlockModel& m, const toml::node& n, bool has_uninstaller);
    void install_registrations(DataBlockModel& m);
    void remove_registrations(DataBlockModel& un);
};

AssembleResult Loader::script(DataBlockModel& m, const toml::node* node, int missing_line, const std::string& what) {
    // A missing or non-string script gives one error at its line. It also puts a "no script"
    // diagnostic into code.errors only, not into errors_, so that code.ok() is false and label()
    // stays silent about labels that cannot exist.
    AssembleResult code;
    if (!node || !node->is_string()) {
        error(node ? line_of(node) : missing_line, what + " = '''...''' must be given, as a string");
        code.errors.push_back({file_, 0, 0, "no script"});
        return code;
    }
    // Keyed by the name as written, so a payload named twice is read and stored only once. The
    // cache and the total are held through shared_ptr so that every copy of the resolver function
    // shares the same state.
    auto cache = std::make_shared<std::map<std::string, size_t>>();
    // What the model's payload blocks take, each with its length: a file is
    // refused before it is read when it would take them past their limit.
    auto stored = std::make_shared<uint64_t>(0);
    // Counts the blocks already in the model, 4 bytes plus the length of each.
    for (const Bytes& b : m.payloads) *stored += 4 + b.size();
    PayloadResolver payloads = [this, &m, cache, stored](const std::string& name, size_t& payload,
                                                         std::string& message) {
        // A repeated name gives the payload number found before, without reading the file again.
        auto found = cache->find(name);
        if (found != cache->end()) {
            payload = found->second;
            return true;
        }
        Bytes bytes;
        std::string reason;
        // Gets the running total, so it can refuse a file that would take the blocks past their
        // limit before reading it.
        if (!read_payload_file(source_path(name), *stored, bytes, reason)) {
            message = "cannot read the payload file '" + name + "': " + reason;
            return false;
        }
        *stored += 4 + bytes.size();
        // The payload's number in the model, which is also remembered in the cache.
        payload = m.add_payload(std::move(bytes));
        (*cache)[name] = payload;
        return true;
    };
    PayloadSource sources;
    // The file pseudo-instruction asks for the last-write time of a payload file, resolved against
    // the description's folder like payload names.
    sources.time = [this](const std::string& name, int64_t& filetime, std::string& message) {
        std::string reason;
        if (file_time(source_path(name), filetime, reason)) return true;
        message = "cannot read the payload file '" + name + "': " + reason;
        return false;
    };
    // The files pseudo-instruction asks for the entries below a folder, resolved against the
    // description's folder.
    sources.tree = [this](const std::string& name, std::vector<SourceEntry>& entries, std::string& message) {
        std::string reason;
        if (walk_tree(source_path(name), entries, reason)) return true;
        message = "cannot read the payload folder '" + name + "': " + reason;
        return false;
    };
    // The script's diagnostics name lines of the description, because the first line of the string
    // is passed in.
    code = assemble(node->as_string()->get(), m, file_, first_script_line(*node), converter_, payloads, &sources);
    // Copied into the shared list so that load_description sees them. code keeps its own copy,
    // which later ok() calls rely on.
    errors_.insert(errors_.end(), code.errors.begin(), code.errors.end());
    return code;
}

bool Loader::label(const AssembleResult& code, const toml::node& n, const std::string& what, int32_t& index) {
    // On any failure, index is left as it was.
    if (!n.is_string()) {
        error(&n, what + " must name a label of the script");
        return false;
    }
    auto found = code.labels.find(n.as_string()->get());
    // A missing label is reported only when the script assembled cleanly; after a failed assembly,
    // its labels may simply not exist.
    if (found == code.labels.end()) {
        if (code.ok()) error(&n, what + ": the script has no label '" + n.as_string()->get() + "'");
        return false;
    }
    index = found->second;
    return true;
}

template <typename H>
void Loader::callbacks(H& h, const toml::node* node, const AssembleResult& code, const std::string& where) {
    // An absent callbacks table leaves every callback as it was.
    if (!node) return;
    const toml::table* t = node->as_table();
    if (!t) {
        error(node, where + " must be a table");
        return;
    }
    for (const auto& kv : *t) {
        std::string name(kv.first.str());
        // Looks up the header field for this name. An unknown name is reported and the other names
        // are still read.
        int32_t* field = callback_field(h, name);
        if (!field) {
            error(&kv.second, "unknown callback '" + name + "' in " + where);
            continue;
        }
        // Writes the label's entry index straight into the header field.
        label(code, kv.second, name, *field);
    }
}

// The settings that both header records have, and the image flags.
template <typename H>
void Loader::common(const toml::table& t, H& h, uint32_t& flags) {
    // crc defaults to true and force_crc to false. force_crc without crc is reported, yet the
    // flags are still computed, so that other errors still surface.
    const bool crc = boolean(t, "crc", true);
    const bool force = boolean(t, "force_crc", false);
    if (force && !crc) error(t.get("force_crc"), "force_crc needs crc = true: without a CRC there is nothing to verify");
    // Replaces the flags as a whole. For example, crc = true with silent = true gives FH_CRC |
    // FH_SILENT.
    flags = (crc ? FH_CRC : 0) | (force ? FH_FORCE_CRC : 0) | (boolean(t, "silent", false) ? FH_SILENT : 0);
    // Without a details key, the header keeps its default details mode.
    if (const toml::node* n = t.get("details")) {
        const std::string* s = n->as_string() ? &n->as_string()->get() : nullptr;
        if (s && *s == "hidden") h.details_mode = DETAILS_HIDDEN;
        else if (s && *s == "shown") h.details_mode = DETAILS_SHOWN;
        else if (s && *s == "none") h.details_mode = DETAILS_NONE;
        else error(n, "details must be \"hidden\", \"shown\" or \"none\"");
    }
    // Assigned whole here. installer() adds MISC_SKIP_DIR_PAGE_IF_VALID only after this call,
    // which is why common() must run first.
    h.misc_flags = (uint8_t)((boolean(t, "auto_close", false) ? MISC_AUTO_CLOSE : 0) |
                             (boolean(t, "no_root_dir", false) ? MISC_NO_ROOT_DIR : 0));
    h.progress_flags = (uint8_t)((boolean(t, "smooth_progress", false) ? PROGRESS_SMOOTH : 0) |
                                 (boolean(t, "coloured_progress", false) ? PROGRESS_COLOURED : 0));
    // Needs both top and bottom. The text colour is optional and defaults to none.
    if (const toml::node* n = t.get("background_window")) {
        const toml::table* b = n->as_table();
        if (!b || !b->get("top") || !b->get("bottom")) {
            error(n, "background_window needs top and bottom colours (and may give text), such as "
                     "{ top = \"#000080\", bottom = \"#000000\", text = \"#FFFFFF\" }");
        } else {
            known_keys(*b, {"top", "bottom", "text"}, "background_window");
            uint32_t top, bottom, text = 0xFFFFFFFFu;
            bool ok = colour(*b->get("top"), "background_window top", top);
            // Each call comes before && ok, so every colour is checked and reported even after an
            // earlier one failed.
            ok = colour(*b->get("bottom"), "background_window bottom", bottom) && ok;
            if (const toml::node* c = b->get("text")) ok = colour(*c, "background_window text", text) && ok;
            // "none" or -1 is refused for top and bottom: leaving the whole table out is how a
            // description asks for no background window.
            if (ok && (top == 0xFFFFFFFFu || bottom == 0xFFFFFFFFu)) {
                error(n, "background_window needs real top and bottom colours; leave it out for no background window");
            } else if (ok) {
                // Reached only when every given colour is valid. Otherwise the header keeps its
                // defaults.
                h.background_top_colour = top;
                h.background_bottom_colour = bottom;
                h.background_text_colour = text;
            }
        }
    }
    if (const toml::node* n = t.get("details_colours")) {
        const toml::table* d = n->as_table();
        if (!d) {
            error(n, "details_colours must be a table such as { background = \"#000000\", text = \"#00FF00\" }");
        } else {
            known_keys(*d, {"background", "text"}, "details_colours");
            // Each colour is optional and written straight into the header. colour() leaves the
            // field unchanged when the value is invalid.
            if (const toml::node* c = d->get("background")) colour(*c, "details_colours background", h.list_background_colour);
            if (const toml::node* c = d->get("text")) colour(*c, "details_colours text", h.list_text_colour);
        }
    }
}

void Loader::installer(DataBlockModel& m, const toml::table& t, std::vector<int32_t>& page_switches) {
    // Fills the installer's header in m and its image flags.
    InstallHeader& h = m.header;
    known_keys(t, joined_keys(kCommonKeys, kInstallerKeys), "[installer]");
    common(t, h, m.image_flags);
    // ORed in after common(), which assigns misc_flags whole.
    if (boolean(t, "skip_dir_page_if_valid", false)) h.misc_flags |= MISC_SKIP_DIR_PAGE_IF_VALID;
    // Expanded, so placeholders such as {program_files} may be used.
    if (const toml::node* n = t.get("default_install_dir")) h.default_install_dir = text(m, *n, true, "default_install_dir");
    // The root is looked up among the symbols of read_registry's second parameter, so it takes the
    // same names a script accepts there. The key and value are stored as written, unexpanded.
    if (const toml::node* n = t.get("install_dir_registry")) {
        const toml::table* r = n->as_table();
        const toml::node* root = r ? r->get("root") : nullptr;
        const toml::node* key = r ? r->get("key") : nullptr;
        const toml::node* value = r ? r->get("value") : nullptr;
        int64_t root_value = 0;
        if (r) known_keys(*r, {"root", "key", "value"}, "install_dir_registry");
        // Any missing part, or a root that is not a string, gives one error for the whole table.
        if (!root || !key || !value || !root->is_string()) {
            error(n, "install_dir_registry needs root (such as \"HKLM\"), key and value");
        } else if (!find_symbol(find_opcode(OP_READ_REGISTRY)->params[1].symbols, root->as_string()->get(),
                                root_value)) {
            error(root, "unknown registry root '" + root->as_string()->get() + "'");
        } else {
            h.install_dir_reg_root = (uint32_t)root_value;
            h.install_dir_reg_key = text(m, *key, false, "install_dir_registry key");
            h.install_dir_reg_value = text(m, *value, false, "install_dir_registry value");
        }
    }
    // Only the type is checked here. The file is read in load(), once the languages are known.
    if (const toml::node* n = t.get("license_file"); n && !n->is_string())
        error(n, "license_file must be a string: the path of the license file");
    if (const toml::node* n = t.get("license_background"))
        colour(*n, "license_background", h.license_background_colour);
    if (const toml::node* n = t.get("install_types")) {
        const toml::array* a = n->as_array();
        // Each name goes into install_type_names[i] unexpanded. Slots past the list keep their
        // defaults, and sections() counts the types up to the first negative slot.
        if (!a || a->size() > (size_t)MAX_INSTALL_TYPES) {
            error(n, "install_types must be a list of at most 8 names");
        } else {
            for (size_t i = 0; i < a->size(); ++i)
                h.install_type_names[i] = text(m, *a->get(i), false, "install type name");
        }
    }
    if (const toml::node* n = t.get("install_type_mode")) {
        int64_t v;
        // Must lie between INSTALL_TYPES_WITH_CUSTOM and INSTALL_TYPES_CUSTOM_TREE, both included.
        if (integer(n, "install_type_mode", INSTALL_TYPES_WITH_CUSTOM, INSTALL_TYPES_CUSTOM_TREE, v))
            h.install_type_mode = (int32_t)v;
    }
    // Replaces the default page list that load() set up before this call.
    page_switches = pages(&t, false);
}

// The pages a table asks for, as the page texts that switch them on.
std::vector<int32_t> Loader::pages(const toml::table* t, bool un) {
    // Without a pages key, only the directory page is asked for (or, for the uninstaller, the
    // confirm page). An empty list asks for no page at all.
    const toml::node* n = t ? t->get("pages") : nullptr;
    if (!n) return {un ? (int32_t)UPT_CONFIRM_INTRO : (int32_t)PT_DIR_INTRO};
    std::vector<int32_t> switches;
    const toml::array* a = n->as_array();
    const char* names = un ? "confirm" : "license, components or directory";
    // A non-list value is reported and gives an empty list.
    if (!a) error(n, std::string("pages must be a list of pages (") + names + ")");
    for (size_t i = 0; a && i < a->size(); ++i) {
        const toml::node* p = a->get(i);
        int entry = -1;
        // Searches the table that fits un. A non-string entry never matches, so it is reported as
        // an unknown page.
        for (const PageSwitch& s : un ? std::vector<PageSwitch>(std::begin(kUninstallerPages), std::end(kUninstallerPages))
                                      : std::vector<PageSwitch>(std::begin(kInstallerPages), std::end(kInstallerPages)))
            if (p->is_string() && p->as_string()->get() == s.page) entry = s.entry;
        if (entry < 0) error(p, std::string("unknown page (") + names + ")");
        else switches.push_back(entry);
    }
    return switches;
}

void Loader::sections(DataBlockModel& m, const toml::node* node, const AssembleResult& code) {
    // Without a sections list, m.sections keeps only what is already there.
    if (!node) return;
    const toml::array* a = node->as_array();
    if (!a) {
        error(node, "sections must be a list of tables ([[sections]])");
        return;
    }
    // Counts the install types given in [installer]. With install_types = ["Full", "Minimal"] the
    // count is 2, so install type 2 in a section is refused.
    int type_count = 0;
    while (type_count < MAX_INSTALL_TYPES && m.header.install_type_names[type_count] >= 0) ++type_count;
    // The payload that each extract_file entry writes.
    std::map<size_t, size_t> extracted;
    for (const BlockReference& ref : m.block_references)
        if (ref.parameter == 2 && ref.entry < m.entries.size() && m.entries[ref.entry].opcode == OP_EXTRACT_FILE)
            extracted[ref.entry] = ref.payload;
    for (const toml::node& s : *a) {
        const toml::table* t = s.as_table();
        if (!t) {
            error(&s, "each section must be a table");
            continue;
        }
        // No name, no flags, and zero code, entry count, size and expanded.
        SectionRecord rec = {REF_NONE, 0, 0, 0, 0, 0};
        known_keys(*t, {"name", "code", "selected", "read_only", "install_types", "size_kb", "expanded", "description"},
                   "[[sections]]");
        const toml::node* name = t->get("name");
        // Expanded. Without a name, the section keeps REF_NONE.
        if (name) rec.name = text(m, *name, true, "section name");
        if (const toml::node* d = t->get("description")) {
            // Stored now, in its own code page, and recorded with this section's index:
            // m.sections.size() before the push below. A text that failed to encode is not
            // recorded.
            const int32_t offset = text(m, *d, true, "section description");
            if (offset >= 0) descriptions_.push_back({(int32_t)m.sections.size(), offset, line_of(d)});
        }
        // A subsection's start ("-Name") or end ("-") may be a marker only,
        // with no code to run.
        const bool marker = name && name->is_string() && name->as_string()->get().compare(0, 1, "-") == 0;
        const toml::node* code_node = t->get("code");
        int64_t computed_kb = 0;
        // A subsection marker without code gets -1 and zero entries.
        if (!code_node && marker) {
            rec.code = -1;
        } else if (!code_node) {
            error(&s, "a section needs its code = \"label\" (only a subsection's \"-Name\" or \"-\" may leave it "
                      "out)");
        } else if (label(code, *code_node, "code", rec.code)) {
            int32_t end = rec.code;
            for (; (size_t)end < m.entries.size() && m.entries[(size_t)end].opcode != OP_RETURN; ++end) {
                auto found = extracted.find((size_t)end);
                if (found != extracted.end()) computed_kb += ((int64_t)m.payloads[found->second].size() + 1023) / 1024;
            }
            // The return entry itself is not counted.
            rec.entry_count = end - rec.code;
        }
        // Sections are selected unless selected = false.
        if (boolean(*t, "selected", true)) rec.flags |= SECTION_SELECTED;
        if (boolean(*t, "read_only", false)) rec.flags |= SECTION_READ_ONLY;
        // Install type v sets bit v of flags: install_types = [0, 2] sets bits 0 and 2.
        if (const toml::node* types = t->get("install_types")) {
            const toml::array* ta = types->as_array();
            if (!ta) error(types, "install_types must be a list of install type numbers 0..7");
            for (size_t i = 0; ta && i < ta->size(); ++i) {
                int64_t v;
                // Accepts 0..MAX_INSTALL_TYPES-1 here, then only types that [installer] defines.
                if (!integer(ta->get(i), "install type", 0, MAX_INSTALL_TYPES - 1, v)) continue;
                if (v >= type_count)
                    error(ta->get(i), "install type " + std::to_string(v) + " is not among the " +
                                          std::to_string(type_count) + " install_types of [installer]");
                else rec.flags |= 1u << v;
            }
        }
        // An explicit size_kb replaces the size computed from the payloads. The computed size is
        // clamped to INT32_MAX.
        if (const toml::node* size = t->get("size_kb")) {
            int64_t v;
            if (integer(size, "size_kb", 0, INT32_MAX, v)) rec.size_kb = (int32_t)v;
        } else {
            rec.size_kb = (int32_t)std::min<int64_t>(computed_kb, INT32_MAX);
        }
        rec.expanded = boolean(*t, "expanded", false) ? 1 : 0;
        m.sections.push_back(rec);
    }
}

// The sections' descriptions, shown in the components page's description box
// while the mouse is over a section: a hover callback of our own, appended to
// the script, that writes the description of the section in $var0 (or an
// empty text) into the box and then runs the description's own hover
// callback, if any, with $var0 still the section's index:
//
//           stack $var1                       # $var1 is kept as it was
//           find_window $var1, "#32770", "", "{main_window}", 0
//           get_dialog_item $var1, $var1, 1043
//           compare_int $var0, 2, section_2   # one for each described section
//           send_message none, $var1, 12, 0, ""
//           jump done
//   section_2:
//           send_message none, $var1, 12, 0, "<the description of section 2>"
//           jump done
//   done:   stack $var1, pop
//   chain:  call <the description's on_mouse_over_section>
//           end
//
// It is assembled on its own, so its labels never meet the script's. The
// texts (checked and stored where the descriptions were read, and free to
// hold line breaks, which a script's string cannot) and the call's target
// are set into its entries afterwards.
void Loader::describe_sections(DataBlockModel& m) {
    // Without descriptions, nothing is generated and the header keeps its hover callback.
    if (descriptions_.empty()) return;
    // The description's own hover callback, set earlier by callbacks() from [callbacks], or
    // negative for none.
    const int32_t own_callback = m.header.on_mouse_over_section;
    // Every send_message is assembled with an empty text. Its p4 is set to the description's pool
    // text afterwards.
    const std::string send = "        send_message none, $var1, 12, 0, \"\"\n";
    std::string source =
        "        stack $var1\n"
        "        find_window $var1, \"#32770\", \"\", \"{main_window}\", 0\n"
        "        get_dialog_item $var1, $var1, " + std::to_string(IDC_SECTION_DESCRIPTION) + "\n";
    // One compare_int for each described section, jumping to section_N when $var0 equals N.
    for (const SectionDescription& d : descriptions_) {
        const std::string index = std::to_string(d.section);
        source += "        compare_int $var0, " + index + ", section_" + index + "\n";
    }
    // No match falls through to the empty text, which clears the box.
    source += send + "        jump done\n";
    for (const SectionDescription& d : descriptions_)
        source += "section_" + std::to_string(d.section) + ":\n" + send + "        jump done\n";
    source += "done:   stack $var1, pop\n";
    // The chain call is assembled with `next` as a placeholder target and set to the real callback
    // below.
    if (own_callback >= 0) source += "chain:  call next\n";
    source += "        end\n";

    // assemble appends to the end of m.entries, so the generated callback starts at this index.
    const int32_t start = (int32_t)m.entries.size();
    // No payload resolver is given, since the generated text uses none. Its labels are entry
    // indices in the model, ready for the lookups below.
    AssembleResult code = assemble(source, m, file_, 1, converter_);
    if (!code.ok()) {
        // Not the user's to mend; told at the first description, never at a
        // line of the script.
        for (const Diagnostic& d : code.errors)
            error(descriptions_.front().line, "the hover callback made for the section descriptions: line " +
                                                  std::to_string(d.line) + ": " + d.message);
        return;
    }
    for (const SectionDescription& d : descriptions_)
        m.entries[(size_t)code.labels.at("section_" + std::to_string(d.section))].p4 = d.text;
    // The call target is stored as the entry index plus one, the same way remove_registrations
    // stores its OP_CALL target.
    if (own_callback >= 0) m.entries[(size_t)code.labels.at("chain")].p0 = own_callback + 1;
    // The header now points at the generated callback. The description's own callback still runs,
    // through the chain call.
    m.header.on_mouse_over_section = start;
}

bool Loader::language(DataBlockModel& m, const toml::node& entry, bool un, int64_t id, const Converter& converter,
                      const toml::table* texts, const toml::node* license_file) {
    // un selects which texts the language needs.
    Language lang((uint16_t)id, un);
    if (texts) {
        for (const auto& kv : *texts) {
            bool known = false;
            // Names that the language cannot use are reported, but the language is still built
            // from the names it can use.
            for (const LanguageText& r : kLanguageTexts) known = known || (has_role(r, un) && kv.first.str() == r.name);
            if (!known)
                error(&kv.second, std::string("unknown ") + (un ? "uninstaller " : "") + "language text '" +
                                      std::string(kv.first.str()) + "'");
        }
    }
    // Without install types the components page hides the type list, and
    // its label stays empty unless the language gives one.
    const bool no_install_types = !un && m.header.install_type_names[0] < 0;
    std::string missing;
    for (const LanguageText& r : kLanguageTexts) {
        if (!has_role(r, un)) continue;
        const toml::node* given = texts ? texts->get(r.name) : nullptr;
        if (!given && no_install_types && r.slot == -PT_COMPONENTS_TYPE_LABEL - 1) continue;
        // Every English and every French variant (the same primary language
        // in the low 10 bits of the id) takes the built-in texts.
        const int primary = (int)(id & 0x3FF);
        const char* builtin = primary == 0x09 ? r.english : primary == 0x0C ? r.french : nullptr;
        int32_t offset = REF_NONE;
        // A given text and a built-in one are checked and stored the same way, in this language's
        // code page. Errors in a built-in text are reported at the language's table.
        if (given) offset = text(m, *given, r.expanded, r.name, converter);
        else if (builtin) offset = text(m, builtin, &entry, r.expanded, r.name, converter);
        else {
            // Every lacking name is collected, so one error lists them all.
            missing += std::string(missing.empty() ? "" : ", ") + r.name;
            continue;
        }
        // A non-negative slot is a string of the language. A negative slot -k-1 is page text k, so
        // slot -1 is page_texts[0].
        if (r.slot >= 0) lang.strings[r.slot] = offset;
        else lang.page_texts[(size_t)(-r.slot - 1)] = offset;
    }
    // A language with any text lacking is not added and returns false, so it is not among the
    // chosen languages either.
    if (!missing.empty()) {
        error(&entry, std::string(un ? "uninstaller " : "") + "language " + std::to_string(id) +
                          " has no built-in texts; its texts lack " + missing);
        return false;
    }
    // Pushed together, keeping language_sources_ in step with m.languages.
    m.languages.push_back(lang);
    language_sources_.push_back({&converter, &entry, license_file});
    return true;
}

void Loader::languages(DataBlockModel& m, const toml::node* node, bool un, std::vector<LanguageChoice>& chosen,
                       const std::vector<LanguageChoice>* inherited, const toml::node* owner) {
    const char* where = un ? "[[uninstaller.languages]]" : "[[languages]]";
    // Reset so that it describes only the languages of this model.
    language_sources_.clear();
    // An uninstaller without its own list takes the installer's chosen languages with built-in
    // texts only. Problems are reported at the [uninstaller] table, and a language without
    // built-in texts then fails for lacking texts.
    if (!node && inherited) {
        // The installer's languages, with the built-in texts.
        for (const LanguageChoice& l : *inherited) language(m, *owner, un, l.id, *l.converter, nullptr);
        return;
    }
    const toml::array* list = node ? node->as_array() : nullptr;
    if (!node) {
        error(1, std::string("the description has no ") + where);
        return;
    }
    // An empty list is refused just like a value that is not a list.
    if (!list || list->empty()) {
        error(node, std::string(un ? "uninstaller.languages" : "languages") + " must be a list of tables (" + where + ")");
        return;
    }
    for (const toml::node& entry : *list) {
        const toml::table* t = entry.as_table();
        if (!t) {
            error(&entry, "each language must be a table");
            continue;
        }
        const toml::node* id_node = t->get("id");
        int64_t id = 0;
        if (!id_node) {
            error(&entry, "a language needs its id (such as 1033)");
            continue;
        }
        if (!integer(id_node, "id", 1, 0xFFFF, id)) continue;
        // Only the installer's languages may name a license file.
        if (un) known_keys(*t, {"id", "code_page", "texts"}, where);
        else known_keys(*t, {"id", "code_page", "texts", "license_file"}, where);
        // Checked against the languages already added to this model: a second entry for 1033 is
        // reported and skipped.
        bool duplicate = false;
        for (const Language& other : m.languages) duplicate = duplicate || other.lang_id == id;
        if (duplicate) {
            error(id_node, "language " + std::to_string(id) + " is given twice");
            continue;
        }
        // The description's converter, unless code_page names another one that find_code_page
        // knows.
        const Converter* converter = &converter_;
        if (const toml::node* cp = t->get("code_page")) {
            int64_t number = 0;
            if (!integer(cp, "code_page", 1, 65535, number)) continue;
            converter = find_code_page(number);
            if (!converter) {
                error(cp, "code page " + std::to_string(number) + " is not supported (supported: 1252)");
                continue;
            }
        }
        const toml::table* texts = nullptr;
        if (const toml::node* n = t->get("texts")) {
            texts = n->as_table();
            // A texts value that is not a table is reported and left null, so the built-in texts
            // are used.
            if (!texts) error(n, "texts must be a table of role = \"text\"");
        }
        const toml::node* license_file = un ? nullptr : t->get("license_file");
        // A bad license_file is reported and dropped, so load() falls back to [installer]'s file.
        if (license_file && !license_file->is_string()) {
            error(license_file, "license_file must be a string: the path of the license file");
            license_file = nullptr;
        }
        // Only accepted languages are chosen. The uninstaller inherits exactly these.
        if (language(m, entry, un, id, *converter, texts, license_file)) chosen.push_back({(uint16_t)id, converter});
    }
}

void Loader::uninstaller(DataBlockModel& m, const toml::table& t, const std::vector<LanguageChoice>& inherited) {
    // The uninstaller's own model, made with true. It is hung on the installer's model at the end,
    // even after errors.
    auto un = std::make_shared<DataBlockModel>(true);
    known_keys(t, joined_keys(kCommonKeys, kUninstallerKeys), "[uninstaller]");
    // The script comes first: the code label and the callbacks name its labels. A missing script
    // is reported at the table's line.
    AssembleResult code = script(*un, t.get("script"), line_of(&t), "[uninstaller] script");
    UninstallHeader& h = un->uninstall_header;
    // The settings go into the uninstaller's header, but the image flags go into the installer's
    // model as uninstaller_flags.
    common(t, h, m.uninstaller_flags);
    if (const toml::node* n = t.get("code")) {
        // The entry count runs to the first return entry, as in sections().
        if (label(code, *n, "code", h.uninstall_code)) {
            int32_t end = h.uninstall_code;
            while ((size_t)end < un->entries.size() && un->entries[(size_t)end].opcode != OP_RETURN) ++end;
            h.uninstall_entry_count = end - h.uninstall_code;
        }
    } else {
        error(&t, "[uninstaller] needs its code = \"label\" where the uninstallation starts");
    }
    callbacks(h, t.get("callbacks"), code, "[uninstaller.callbacks]");
    // Must follow the code lookup: it wraps h.uninstall_code in a new segment and repoints it. It
    // is skipped after script errors.
    if (code.ok()) remove_registrations(*un);
    // Only the uninstaller's own entries are scanned; code.lines gives the line of each.
    for (size_t i = 0; i < code.entries.size(); ++i)
        if (code.entries[i].opcode == OP_WRITE_UNINSTALLER)
            error(code.lines[i], "the uninstaller cannot write an uninstaller: write_uninstaller belongs to the installer");
    std::vector<LanguageChoice> chosen;
    // Languages go into the uninstaller's model. Without its own list, it inherits the installer's
    // choice.
    languages(*un, t.get("languages"), true, chosen, &inherited, &t);
    std::vector<int32_t> switches = pages(&t, true);
    // Every language loses the text of each page not asked for, as load() does for the installer.
    for (Language& lang : un->languages)
        for (const PageSwitch& s : kUninstallerPages)
            if (std::find(switches.begin(), switches.end(), s.entry) == switches.end())
                lang.page_texts[(size_t)s.entry] = REF_NONE;
    m.uninstaller_model = un;
}

// ---- Registration tables -----------------------------------------------------

// The subkey of the list of installed programs that holds each entry.
// write_registry writes at most one variable's worth of a binary payload.
const size_t kMaxBinaryBytes = 1024;

// The entry's plain key name is appended, so "Quillmar Example" becomes this prefix followed by
// Quillmar Example.
const char kUninstallListKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Placeholders that the uninstaller expands to the installer's value: the
// install folder and the system's folders. Variables, the output folder, the
// program's own folder and the temporary folder hold other values there.
bool shared_with_uninstaller(unsigned char code) {
    // The system's folders are taken as the contiguous range of codes from SC_PROGRAM_FILES to
    // SC_SYSTEM.
    return code == SC_INSTALL_DIR || (code >= SC_PROGRAM_FILES && code <= SC_SYSTEM);
}

// The first string code of a pool string that the uninstaller would expand
// differently, or 0.
unsigned char unshared_code(const std::string& stored) {
    // SC_ESCAPE makes the next byte a literal, so it is skipped. Any other byte from SC_FIRST
    // upward is a string code.
    for (size_t i = 0; i < stored.size(); ++i) {
        const unsigned char c = (unsigned char)stored[i];
        if (c == SC_ESCAPE) ++i;
        else if (c >= SC_FIRST && !shared_with_uninstaller(c)) return c;
    }
    return 0;
}

bool is_absolute_text(const std::string& stored) {
    if (stored.empty()) return false;
    const unsigned char first = (unsigned char)stored[0];
    if (shared_with_uninstaller(first)) return true;  // every one of these is a full path
    // ORing with 0x20 lower-cases an ASCII letter, so both cases of the drive letter pass.
    const bool drive = stored.size() >= 3 && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && stored[1] == ':' &&
                       (stored[2] == '\\' || stored[2] == '/');
    return drive || stored.compare(0, 2, "\\\\") == 0;
}

// Lowers ASCII letters only; other bytes are kept as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool Loader::field(const toml::table& t, const char* key, const std::string& where, bool required,
                   const char* fallback, bool removed, Field& out) {
    // out is reset first, so a failure never leaves an earlier text behind.
    const toml::node* n = t.get(key);
    out = Field();
    // An absent key fails only when required. Otherwise the field points at the table, and holds
    // the fallback, when there is one, as given. Fallback texts are not encoded or checked here.
    if (!n) {
        if (required) {
            error(&t, where + " needs " + key);
            return false;
        }
        out.node = &t;
        out.given = fallback != nullptr;
        if (fallback) out.text = fallback;
        return true;
    }
    if (!n->is_string()) {
        error(n, std::string(key) + " must be a string");
        return false;
    }
    out.text = n->as_string()->get();
    out.node = n;
    out.given = true;
    std::string stored;
    std::vector<TextProblem> problems;
    // Encoding checks the text now; put() encodes it again for each pool.
    const bool ok = encode_text(out.text, converter_, false, stored, problems);
    for (const TextProblem& p : problems)
        error(n, std::string(key) + ", character " + std::to_string(p.column) + ": " + p.message);
    // A text that the uninstaller removes must not hold codes it would expand to other values,
    // such as a variable or the output folder.
    if (ok && removed && unshared_code(stored)) {
        error(n, std::string(key) + " of " + where +
                     " names a placeholder that the uninstaller does not share with the installer (only "
                     "{install_dir} and the system's folders are); remove it in the uninstaller's own code and "
                     "set remove to none");
        return false;
    }
    return ok;
}

// A text checked by field(), as the pool stores it.
int32_t Loader::put(DataBlockModel& m, const Field& f) const {
    // Problems are not reported here: field() already reported them for this text. Each call adds
    // its own pool string, once for the installer and once for the uninstaller.
    if (!f.given) return REF_NONE;
    std::string stored;
    std::vector<TextProblem> problems;
    encode_text(f.text, converter_, false, stored, problems);
    return m.pool.add_encoded(stored);
}

void Loader::read_registry(const toml::node& n, bool has_uninstaller) {
    // read_registrations passes only tables.
    const toml::table& t = *n.as_table();
    const std::string where = "[[registry]]";
    known_keys(t, {"root", "key", "name", "type", "data", "remove"}, where.c_str());
    RegistryItem item;
    // ok gathers every failure while checking goes on, so all errors are reported; the item is
    // kept only when everything passed.
    bool ok = true;
    item.remove = RegistryRemove::value;
    if (const toml::node* r = t.get("remove")) {
        const std::string* s = r->as_string() ? &r->as_string()->get() : nullptr;
        if (s && *s == "value") item.remove = RegistryRemove::value;
        else if (s && *s == "key") item.remove = RegistryRemove::key;
        else if (s && *s == "none") item.remove = RegistryRemove::none;
        else {
            error(r, "remove must be \"value\", \"key\" or \"none\"");
            ok = false;
        }
    }
    const bool removed = item.remove != RegistryRemove::none;
    // Any removal needs an [uninstaller] table to do it.
    if (ok && removed && !has_uninstaller) {
        error(&t, "[[registry]] with remove = \"" + std::string(item.remove == RegistryRemove::key ? "key" : "value") +
                      "\" needs an [uninstaller] table to remove it (or remove = \"none\")");
        ok = false;
    }
    // The root is looked up among the symbols of write_registry's first parameter.
    const toml::node* root = t.get("root");
    int64_t root_value = 0;
    if (!root) {
        error(&t, "[[registry]] needs root (such as \"HKLM\")");
        ok = false;
    } else if (!root->is_string() ||
               !find_symbol(find_opcode(OP_WRITE_REGISTRY)->params[0].symbols, root->as_string()->get(), root_value)) {
        error(root, "root must be a registry root such as \"HKLM\" or \"HKCU\"");
        ok = false;
    }
    // 0 after a failed lookup; the item is then dropped anyway.
    item.root = (uint32_t)root_value;
    // Required, and checked for removal. An empty key, or one of backslashes only such as "\\",
    // names no key below the root and is refused.
    if (!field(t, "key", where, true, nullptr, removed, item.key)) {
        ok = false;
    } else if (item.key.text.find_first_not_of('\\') == std::string::npos) {
        error(item.key.node, "key must name a key below the root");
        ok = false;
    }
    // Defaults to the empty name, which counts as given: put() then stores an empty text rather
    // than REF_NONE.
    ok = field(t, "name", where, false, "", removed, item.name) && ok;
    item.kind = REG_KIND_STRING;
    if (const toml::node* k = t.get("type")) {
        const std::string* s = k->as_string() ? &k->as_string()->get() : nullptr;
        if (s && *s == "string") item.kind = REG_KIND_STRING;
        else if (s && *s == "expand_string") item.kind = REG_KIND_EXPAND_STRING;
        else if (s && *s == "dword") item.kind = REG_KIND_DWORD;
        else if (s && *s == "binary") item.kind = REG_KIND_BINARY;
        else {
            error(k, "type must be \"string\", \"expand_string\", \"dword\" or \"binary\"");
            ok = false;
        }
    }
    const toml::node* data = t.get("data");
    // The range accepts both -1 and 4294967295. Both are later written as the text of the signed
    // 32-bit value, "-1".
    if (item.kind == REG_KIND_DWORD) {
        if (!data) {
            error(&t, "a dword [[registry]] value needs its data, an integer");
            ok = false;
        } else {
            ok = integer(data, "data of a dword", INT32_MIN, UINT32_MAX, item.dword) && ok;
        }
    } else if (item.kind == REG_KIND_BINARY) {
        // A binary value needs a string of hex bytes; a missing or non-string data is reported.
        const std::string* s = data && data->as_string() ? &data->as_string()->get() : nullptr;
        if (!s) {
            error(data ? data : &t, "a binary [[registry]] value needs its data as hexadecimal bytes, such as \"01 02 ff\"");
            ok = false;
        } else {
            // Pairs of hexadecimal digits; spaces between bytes are allowed.
            std::string digits;
            bool valid = true;
            for (size_t i = 0; i < s->size(); ++i) {
                const char c = (*s)[i];
                if (c == ' ' || c == '\t') {
                    // A blank may only come between whole bytes: "01 02" is valid, "0 102" is not.
                    valid = valid && digits.size() % 2 == 0;  // never inside a byte
                    continue;
                }
                valid = valid && std::isxdigit((unsigned char)c);
                digits += c;
            }
            // An odd number of digits leaves half a byte, which is refused.
            valid = valid && digits.size() % 2 == 0;
            if (!valid) {
                error(data, "data of a binary value must be hexadecimal bytes, such as \"01 02 ff\"");
                ok = false;
            } else if (digits.size() / 2 > kMaxBinaryBytes) {
                error(data, "data of a binary value holds " + std::to_string(digits.size() / 2) +
                                " bytes; at most " + std::to_string(kMaxBinaryBytes) + " are written");
                ok = false;
            } else {
                // Each pair of digits gives one byte: "01 02 ff" gives 1, 2, 255.
                for (size_t i = 0; i < digits.size(); i += 2)
                    item.binary.push_back((uint8_t)std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
            }
        }
    } else {
        // String data defaults to empty. It is not checked for removal, since the uninstaller
        // deletes by key and name only.
        ok = field(t, "data", where, false, "", false, item.data) && ok;
    }
    if (ok) registrations_.registry.push_back(std::move(item));
}

void Loader::read_ini(const toml::node& n, bool has_uninstaller) {
    const toml::table& t = *n.as_table();
    const std::string where = "[[ini]]";
    known_keys(t, {"file", "section", "entry", "value", "remove"}, where.c_str());
    IniItem item;
    // remove defaults to true.
    item.remove = boolean(t, "remove", true);
    bool ok = true;
    if (item.remove && !has_uninstaller) {
        error(&t, "[[ini]] with remove = true needs an [uninstaller] table to remove its entry (or remove = false)");
        ok = false;
    }
    // file, section and entry are required and checked for removal. value is optional, defaults to
    // empty, and is not checked.
    ok = field(t, "file", where, true, nullptr, item.remove, item.file) && ok;
    ok = field(t, "section", where, true, nullptr, item.remove, item.section) && ok;
    ok = field(t, "entry", where, true, nullptr, item.remove, item.entry) && ok;
    ok = field(t, "value", where, false, "", false, item.value) && ok;
    if (ok) registrations_.ini.push_back(std::move(item));
}

void Loader::read_shortcut(const toml::node& n, bool has_uninstaller) {
    const toml::table& t = *n.as_table();
    const std::string where = "[[shortcuts]]";
    known_keys(t, {"path", "target", "arguments", "icon", "icon_index", "show", "hotkey", "working_dir", "remove"},
               where.c_str());
    ShortcutItem item;
    // remove defaults to true.
    const bool remove = boolean(t, "remove", true);
    bool ok = true;
    if (remove && !has_uninstaller) {
        error(&t, "[[shortcuts]] with remove = true needs an [uninstaller] table to remove the shortcut (or remove = "
                  "false)");
        ok = false;
    }
    if (field(t, "path", where, true, nullptr, remove, item.path)) {
        const std::string& path = item.path.text;
        const size_t cut = path.find_last_of('\\');
        // The path must end in ".lnk" in any case and contain a backslash after its first
        // character. "{desktop}\App.lnk" passes; "App.lnk" is refused.
        if (path.size() < 4 || lower(path.substr(path.size() - 4)) != ".lnk" || cut == std::string::npos || cut == 0) {
            error(item.path.node, "path must be the full path of the shortcut file, ending in .lnk, such as "
                                  "'{desktop}\\App.lnk'");
            ok = false;
        } else {
            item.folder = path.substr(0, cut);
            // A folder that is one of the system's own (a placeholder alone) or
            // a drive's root is never removed, even when empty.
            const std::string& f = item.folder;
            // True only when the braces are the first and last characters: "{desktop}" is a
            // placeholder alone, "{install_dir}\Sub" is not.
            const bool placeholder = f.size() > 2 && f.front() == '{' && f.back() == '}' &&
                                     f.find_first_of("{}", 1) == f.size() - 1;
            // A drive alone, such as "C:".
            const bool drive = f.size() == 2 && f[1] == ':';
            item.remove_folder = remove && !placeholder && !drive;
        }
    } else {
        ok = false;
    }
    // target is required. target, arguments, icon and working_dir are never checked for removal.
    ok = field(t, "target", where, true, nullptr, false, item.target) && ok;
    ok = field(t, "arguments", where, false, nullptr, false, item.arguments) && ok;
    ok = field(t, "icon", where, false, nullptr, false, item.icon) && ok;
    // The working folder defaults to "{install_dir}".
    ok = field(t, "working_dir", where, false, "{install_dir}", false, item.working_dir) && ok;
    int64_t icon_index = 0;
    if (const toml::node* i = t.get("icon_index")) ok = integer(i, "icon_index", 0, 255, icon_index) && ok;
    // normal is 1, maximized 3 and minimized 7. Without show, the shortcut is normal.
    int64_t show = 1;
    if (const toml::node* s = t.get("show")) {
        const std::string* v = s->as_string() ? &s->as_string()->get() : nullptr;
        if (v && *v == "normal") show = 1;
        else if (v && *v == "maximized") show = 3;
        else if (v && *v == "minimized") show = 7;
        else {
            error(s, "show must be \"normal\", \"maximized\" or \"minimized\"");
            ok = false;
        }
    }
    uint16_t hotkey = 0;
    if (const toml::node* h = t.get("hotkey")) {
        std::string message;
        if (!h->is_string()) {
            error(h, "hotkey must be a string such as \"Ctrl+Alt+Q\"");
            ok = false;
        } else if (!parse_hotkey(h->as_string()->get(), hotkey, message)) {
            error(h, message);
            ok = false;
        }
    }
    // For example, icon 2, maximized, and Ctrl+Alt+Q (hotkey 0x0651) give 2 | 3 <<
    // SHORTCUT_SHOW_SHIFT | 0x0651 << 16.
    item.options = (uint32_t)icon_index | (uint32_t)show << SHORTCUT_SHOW_SHIFT | (uint32_t)hotkey << 16;
    item.remove = remove;
    if (ok) registrations_.shortcuts.push_back(std::move(item));
}

void Loader::read_uninstall_entry(DataBlockModel& m, const toml::node& n, bool has_uninstaller) {
    const toml::table& t = *n.as_table();
    const std::string where = "[uninstall_entry]";
    known_keys(t, {"key", "root", "display_name", "display_version", "publisher", "install_location",
                   "uninstall_command", "display_icon", "estimated_size_kb"},
               where.c_str());
    UninstallEntry entry;
    bool ok = true;
    // The entry is reported as needing an uninstaller, yet checking goes on.
    if (!has_uninstaller) {
        error(&t, "[uninstall_entry] needs an [uninstaller] table: the entry starts the uninstaller, which removes it");
        ok = false;
    }
    entry.root = 0x80000002u;  // HKLM
    if (const toml::node* root = t.get("root")) {
        int64_t value = 0;
        if (!root->is_string() ||
            !find_symbol(find_opcode(OP_WRITE_REGISTRY)->params[0].symbols, root->as_string()->get(), value)) {
            error(root, "root must be a registry root such as \"HKLM\" or \"HKCU\"");
            ok = false;
        }
        // 0 after a failed lookup; ok is already false then.
        entry.root = (uint32_t)value;
    }
    // The key is deleted whole by the uninstaller: a plain name, so that it
    // can never come out empty and name the list itself.
    if (field(t, "key", where, true, nullptr, true, entry.key)) {
        const std::string& k = entry.key.text;
        if (k.find_first_not_of(" ") == std::string::npos || k.find_first_of("\\{}") != std::string::npos) {
            error(entry.key.node, "key must be a plain name for the entry's key (no backslash, no placeholder), "
                                  "such as \"Quillmar Example\"");
            ok = false;
        }
        // After the checks, the text becomes the full key below the list of installed programs.
        // The prefix adds only backslashes, no placeholder.
        entry.key.text = kUninstallListKey + k;
    } else {
        ok = false;
    }
    struct Value {
        const char* key;
        const char* name;
        bool required;
        const char* fallback;
    };
    // Only DisplayName is required. InstallLocation defaults to {install_dir}; the other values
    // are written only when given.
    const Value values[] = {
        {"display_name", "DisplayName", true, nullptr},
        {"display_version", "DisplayVersion", false, nullptr},
        {"publisher", "Publisher", false, nullptr},
        {"install_location", "InstallLocation", false, "{install_dir}"},
        {"uninstall_command", "UninstallString", false, nullptr},
        {"display_icon", "DisplayIcon", false, nullptr},
    };
    for (const Value& v : values) {
        Field f;
        // None of these is checked for removal: only the whole key is deleted.
        if (!field(t, v.key, where, v.required, v.fallback, false, f)) ok = false;
        else if (f.given) entry.strings.push_back({v.name, f});
    }
    if (!t.get("uninstall_command")) {
        // The quoted path of the uninstaller that write_uninstaller writes,
        // in {install_dir} unless its name is a full path.
        std::set<int32_t> names;
        for (const ScriptEntry& e : m.entries)
            if (e.opcode == OP_WRITE_UNINSTALLER) names.insert(e.p0);
        std::string stored;
        if (names.size() == 1 && *names.begin() >= 0)
            for (size_t i = (size_t)*names.begin(); i < m.pool.bytes().size() && m.pool.bytes()[i]; ++i)
                stored += (char)m.pool.bytes()[i];
        const char* problem = names.empty()        ? "the script writes no uninstaller"
                              : names.size() > 1   ? "the script writes its uninstaller under more than one name"
                              : stored.empty()     ? "the script's write_uninstaller gives no name"
                              : unshared_code(stored) ? "the name in write_uninstaller holds a variable or a folder "
                                                         "known only as the script runs"
                                                    : nullptr;
        if (problem) {
            error(&t, std::string("[uninstall_entry] needs uninstall_command: ") + problem);
            ok = false;
        } else {
            entry.command_encoded = "\"" + (is_absolute_text(stored) ? stored : std::string(1, (char)SC_INSTALL_DIR) + "\\" + stored) + "\"";
        }
    }
    // Without estimated_size_kb, the section sizes are summed. load() reads sections before this,
    // so they include computed sizes; the sum is clamped to INT32_MAX.
    int64_t size_kb = 0;
    if (const toml::node* s = t.get("estimated_size_kb")) {
        ok = integer(s, "estimated_size_kb", 0, INT32_MAX, size_kb) && ok;
    } else {
        for (const SectionRecord& section : m.sections) size_kb += section.size_kb;
        size_kb = std::min<int64_t>(size_kb, INT32_MAX);
    }
    // Every entry also gets NoModify and NoRepair set to 1.
    entry.dwords = {{"EstimatedSize", size_kb}, {"NoModify", 1}, {"NoRepair", 1}};
    if (ok) registrations_.uninstall = std::move(entry);
}

void Loader::read_registrations(DataBlockModel& m, const toml::table& root) {
    // Decided by whether the key exists, even when [uninstaller] turns out to be invalid.
    const bool has_uninstaller = root.get("uninstaller") != nullptr;
    struct List {
        const char* key;
        // Each list is read through a member-function pointer. Every item must be a table.
        void (Loader::*read)(const toml::node&, bool);
    };
    const List lists[] = {
        {"registry", &Loader::read_registry}, {"ini", &Loader::read_ini}, {"shortcuts", &Loader::read_shortcut}};
    for (const List& list : lists) {
        const toml::node* n = root.get(list.key);
        if (!n) continue;
        const toml::array* a = n->as_array();
        if (!a) {
            error(n, std::string(list.key) + " must be a list of tables ([[" + list.key + "]])");
            continue;
        }
        for (const toml::node& item : *a) {
            if (!item.as_table()) error(&item, std::string("each [[") + list.key + "]] must be a table");
            else (this->*list.read)(item, has_uninstaller);
        }
    }
    // Read after the three lists; it needs the script's entries and the sections.
    if (const toml::node* n = root.get("uninstall_entry")) {
        if (!n->as_table()) error(n, "uninstall_entry must be a table ([uninstall_entry])");
        else read_uninstall_entry(m, *n, has_uninstaller);
    }
    const Registrations& r = registrations_;
    // True when anything is to be removed: the uninstall entry, or any item whose remove is set.
    registrations_.removes = r.uninstall.has_value();
    for (const RegistryItem& i : r.registry) registrations_.removes |= i.remove != RegistryRemove::none;
    for (const IniItem& i : r.ini) registrations_.removes |= i.remove;
    for (const ShortcutItem& i : r.shortcuts) registrations_.removes |= i.remove;
}

// The installer's hidden section, after the description's own ones: it
// writes the registry values, the INI entries, the shortcuts and the entry
// in the list of installed programs once the files are in place.
void Loader::install_registrations(DataBlockModel& m) {
    const Registrations& r = registrations_;
    // Nothing to register adds no entries and no section.
    if (r.registry.empty() && r.ini.empty() && r.shortcuts.empty() && !r.uninstall) return;
    const int32_t start = (int32_t)m.entries.size();
    // Appends one entry and returns its index.
    auto add = [&m](int32_t opcode, int32_t p0 = 0, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0, int32_t p4 = 0) {
        m.entries.push_back({opcode, p0, p1, p2, p3, p4});
        return m.entries.size() - 1;
    };
    for (const RegistryItem& i : r.registry) {
        int32_t data = 0;
        // A dword is stored as the decimal text of its signed 32-bit value.
        if (i.kind == REG_KIND_DWORD) data = m.pool.add_text(std::to_string((int32_t)(uint32_t)(uint64_t)i.dword));
        else if (i.kind != REG_KIND_BINARY) data = put(m, i.data);
        const size_t at = add(OP_WRITE_REGISTRY, (int32_t)i.root, put(m, i.key), put(m, i.name), data, i.kind);
        // Binary data goes into a payload block, referenced from parameter 3 of this entry; its
        // data parameter stays 0.
        if (i.kind == REG_KIND_BINARY) m.block_references.push_back({at, 3, m.add_payload(i.binary)});
    }
    for (const IniItem& i : r.ini)
        add(OP_WRITE_INI, put(m, i.section), put(m, i.entry), put(m, i.value), put(m, i.file));
    for (const ShortcutItem& i : r.shortcuts) {
        add(OP_CREATE_DIRECTORY, put(m, i.working_dir), 1);  // the shortcut's working folder is OutputDir
        // The shortcut's own folder is made with parameter 0. Its text is a prefix of the path,
        // which field() already checked.
        add(OP_CREATE_DIRECTORY, put(m, Field{i.folder, i.path.node, true}), 0);
        add(OP_CREATE_SHORTCUT, put(m, i.path), put(m, i.target), put(m, i.arguments), put(m, i.icon),
            (int32_t)i.options);
    }
    if (r.uninstall) {
        const UninstallEntry& u = *r.uninstall;
        // The key text is stored once and shared by every value written under it.
        const int32_t key = put(m, u.key);
        for (const auto& [name, data] : u.strings)
            add(OP_WRITE_REGISTRY, (int32_t)u.root, key, m.pool.add_text(name), put(m, data), REG_KIND_STRING);
        // Written only when derived from write_uninstaller, already encoded. A given
        // uninstall_command is among the string values instead.
        if (!u.command_encoded.empty())
            add(OP_WRITE_REGISTRY, (int32_t)u.root, key, m.pool.add_text("UninstallString"),
                m.pool.add_encoded(u.command_encoded), REG_KIND_STRING);
        for (const auto& [name, value] : u.dwords)
            add(OP_WRITE_REGISTRY, (int32_t)u.root, key, m.pool.add_text(name), m.pool.add_text(std::to_string(value)),
                REG_KIND_DWORD);
    }
    // The return ends the segment but is not counted among the section's entries, as in
    // sections().
    const int32_t end = (int32_t)add(OP_RETURN);
    // Hidden, selected and read-only: it runs whatever the user chooses.
    m.sections.push_back({REF_NONE, SECTION_SELECTED | SECTION_READ_ONLY, start, end - start, 0, 0});
}

// The uninstaller's entry point becomes a segment of its own: it calls the
// uninstaller's code and then removes what the installer registered, the
// shortcuts first and the entry in the list of installed programs last.
// An abort in the uninstaller's code ends it before anything is removed.
void Loader::remove_registrations(DataBlockModel& un) {
    const Registrations& r = registrations_;
    UninstallHeader& h = un.uninstall_header;
    // Needs something to remove and a resolved code label; otherwise the uninstaller keeps its own
    // entry point.
    if (!r.removes || h.uninstall_code < 0) return;
    const int32_t start = (int32_t)un.entries.size();
    auto add = [&un](int32_t opcode, int32_t p0 = 0, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0, int32_t p4 = 0) {
        un.entries.push_back({opcode, p0, p1, p2, p3, p4});
        return (int32_t)un.entries.size() - 1;
    };
    // Calls the uninstaller's original code, with the target stored as entry index plus one.
    add(OP_CALL, h.uninstall_code + 1);
    for (const ShortcutItem& i : r.shortcuts) {
        if (!i.remove) continue;
        // The shortcut is deleted first, then its folder when remove_folder allows.
        add(OP_DELETE_FILE, put(un, i.path), 0);
        if (i.remove_folder) add(OP_REMOVE_DIRECTORY, put(un, Field{i.folder, i.path.node, true}), 0);
    }
    for (const IniItem& i : r.ini)
        if (i.remove) add(OP_WRITE_INI, put(un, i.section), put(un, i.entry), REF_NONE, put(un, i.file));
    for (const RegistryItem& i : r.registry) {
        // value deletes the named value; key passes REF_NONE as the name, for the whole key.
        if (i.remove == RegistryRemove::value)
            add(OP_DELETE_REGISTRY, (int32_t)i.root, put(un, i.key), put(un, i.name), 0);
        else if (i.remove == RegistryRemove::key)
            add(OP_DELETE_REGISTRY, (int32_t)i.root, put(un, i.key), REF_NONE, 0);
    }
    if (r.uninstall) add(OP_DELETE_REGISTRY, (int32_t)r.uninstall->root, put(un, r.uninstall->key), REF_NONE, 0);
    const int32_t end = add(OP_RETURN);
    // The header now points at the new segment. Its entry count excludes the final return.
    h.uninstall_code = start;
    h.uninstall_entry_count = end - start;
}

// What the text may not hold although TOML might seem to allow it, found
// before parsing because the TOML library mishandles it.
enum class TextFault { none, non_ascii, nameless_header, brace_in_array, non_ascii_escape };

// TOML allows other than ASCII only inside strings and comments: the TOML
// library mishandles some such characters elsewhere (undefined behaviour in
// its whitespace test), and the message is clearer. The check follows the
// library in telling strings from the rest: a quote opens a string only where
// a key or a value starts; a value that starts otherwise (a number, a date, a
// word) runs to the next blank, ',', ']', '}' or '#', and the library reads
// all of it, quotes and brackets included, as in "x = 3'...".
//
// A table header must go on from '[' or '[[' to a name or a quote: the
// library only assumes so (its debug build aborts; its optimised build may
// read on as it pleases), so a header such as "[[" at the end of a line is
// refused here. So is a '}' inside an array, which the library also only
// assumes away where a value may start, and other than ASCII after a
// backslash in a "..." or """...""" string, where the library tests it with
// the same whitespace test as above: directly after the backslash (no
// escape), or as the first character after a line-ending backslash.
TextFault check_characters(const std::string& text, int& bad_line) {
    // Scans byte by byte: state says whether we are in a comment or in which kind of string, and
    // next says what the library expects outside strings. In "x = 'a'", the '=' makes next a
    // value, so the quote opens a literal string.
    enum { normal, comment, basic, literal, ml_basic, ml_literal } state = normal;
    // What the next character outside strings begins, in the library's eyes.
    enum { key, value, other } next = key;
    bool bare_value = false;  // inside a value that is no string, array or table
    std::string open;         // the open arrays and inline tables, '[' or '{' each
    bool line_start = true;   // only blanks so far on this line, outside strings
    // True for a space or tab inside the text.
    auto blank = [&](size_t i) { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
    // After blanks and an optional second '[', a name character, a quote or ']' must follow. An
    // empty name, "[]", is left to the library's own message.
    auto header_name_follows = [&](size_t i) {  // i just past the '['
        while (blank(i)) ++i;
        if (i < text.size() && text[i] == '[') {
            ++i;
            while (blank(i)) ++i;
        }
        if (i >= text.size()) return true;  // the library reports the end of the text
        const char c = text[i];
        return std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '"' || c == '\'' || c == ']';
    };
    // The 1-based line that a fault is reported at.
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto fault = [&](TextFault f) {
            bad_line = line;
            return f;
        };
        if (c == '\n') {
            ++line;
            // Comments and single-line strings end at the line break. Multi-line strings go on.
            if (state == comment || state == basic || state == literal) state = normal;
            if (state == normal) {
                line_start = true;
                bare_value = false;
                if (open.empty()) next = key;  // inside an array, values go on over lines
            }
            continue;
        }
        auto starts = [&](const char* d) { return text.compare(i, 3, d) == 0; };
        switch (state) {
            case normal: {
                // Outside strings and comments, any byte from 0x80 upward is refused.
                if ((unsigned char)c >= 0x80) return fault(TextFault::non_ascii);
                // Only a '[' opening a line outside arrays can start a table header.
                if (c == '[' && line_start && open.empty() && !header_name_follows(i + 1))
                    return fault(TextFault::nameless_header);
                const bool terminator = c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '#';
                // Once a bare value has started, every byte up to a terminator belongs to it.
                if (bare_value && !terminator) break;  // quotes and brackets in it are part of it
                bare_value = false;
                if (c == ' ' || c == '\t' || c == '\r') break;
                // The expectation is kept before it is cleared for the next character.
                const auto expected = next;
                const bool header = c == '[' && line_start && open.empty();
                line_start = false;
                next = other;
                if (c == '#') {
                    state = comment;
                } else if (c == '"' || c == '\'') {
                    // A quote where neither key nor value is expected opens no string.
                    if (expected == other) break;  // no string: the library stops at it
                    // Triple quotes open a multi-line string; i skips the two extra quotes.
                    if (starts("\"\"\"")) state = ml_basic, i += 2;
                    else if (starts("'''")) state = ml_literal, i += 2;
                    else state = c == '"' ? basic : literal;
                } else if (c == '=') {
                    // After '=', a value is expected.
                    next = value;
                } else if (c == '.') {
                    // A dotted key continues with another key.
                    next = key;
                } else if (c == ',') {
                    // Inside an array a value follows, inside an inline table a key, and at top
                    // level nothing.
                    next = open.empty() ? other : open.back() == '[' ? value : key;
                } else if (c == '[') {
                    // A table header's own brackets open and close on its line.
                    next = header || expected == key ? key : expected == value ? value : other;
                    open += c;
                } else if (c == '{') {
                    // A '{' in value position opens an inline table, whose contents start with a
                    // key.
                    next = expected == value ? key : other;
                    open += c;
                } else if (c == ']' || c == '}') {
                    // A '}' while the innermost open bracket is '[' is refused. Any closing
                    // bracket pops only its own opener.
                    if (c == '}' && !open.empty() && open.back() == '[') return fault(TextFault::brace_in_array);
                    if (!open.empty() && c == (open.back() == '[' ? ']' : '}')) open.pop_back();
                } else {
                    // Any other character where a value is expected starts a bare value, as the
                    // '1' of "x = 12".
                    bare_value = expected == value;
                }
                break;
            }
            case comment:
                break;
            case basic:
                // A backslash followed by a byte from 0x80 upward is refused. Otherwise, it skips
                // the next character, so \" does not end the string; a line break is never
                // skipped.
                if (c == '\\' && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80)
                    return fault(TextFault::non_ascii_escape);
                if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
                else if (c == '"') state = normal;
                break;
            case literal:
                if (c == '\'') state = normal;
                break;
            case ml_basic:
                // Looks past the blanks and line breaks that a line-ending backslash skips.
                if (c == '\\') {
                    size_t after = i + 1;
                    while (blank(after) || (after < text.size() && (text[after] == '\n' || text[after] == '\r'))) ++after;
                    if (after < text.size() && (unsigned char)text[after] >= 0x80) return fault(TextFault::non_ascii_escape);
                    // The skipped line break is counted here, since i passes over it. For "\r\n",
                    // only the '\r' is skipped, and the '\n' is then counted as usual.
                    if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
                    ++i;
                } else if (starts("\"\"\"")) {
                    i += 2;
                    while (i + 1 < text.size() && text[i + 1] == '"') ++i;  // quotes that end the content
                    state = normal;
                }
                break;
            case ml_literal:
                // Like the basic case: extra quotes after the closing triple end the content.
                if (starts("'''")) {
                    i += 2;
                    while (i + 1 < text.size() && text[i + 1] == '\'') ++i;
                    state = normal;
                }
                break;
        }
    }
    return TextFault::none;
}


void Loader::load(DataBlockModel& m) {
    int bad_line = 0;
    // The first fault found stops loading with a single error, before the TOML library sees the
    // text.
    switch (check_characters(text_, bad_line)) {
        case TextFault::none:
            break;
        case TextFault::non_ascii:
            error(bad_line, "a character other than ASCII outside a string or comment");
            return;
        case TextFault::nameless_header:
            error(bad_line, "a table header needs its name after '[' or '[[', on the same line: [name] or [[name]]");
            return;
        case TextFault::non_ascii_escape:
            error(bad_line, "a character other than ASCII right after a backslash in a string, or after a "
                            "line-ending backslash and the blanks it skips: the TOML library cannot read it there");
            return;
        case TextFault::brace_in_array:
            error(bad_line, "'}' inside an array, where a value or the array's closing ']' belongs");
            return;
    }
    toml::table root;
    try {
        // A parse error becomes one diagnostic at its line, and loading stops.
        root = toml::parse(text_, file_);
    } catch (const toml::parse_error& e) {
        error((int)e.source().begin.line, std::string(e.description()));
        return;
    }
    // Unknown top-level keys are reported, but loading goes on.
    for (const auto& kv : root) {
        std::string key(kv.first.str());
        if (key != "script" && key != "installer" && key != "callbacks" && key != "sections" && key != "languages" &&
            key != "uninstaller" && key != "registry" && key != "ini" && key != "shortcuts" &&
            key != "uninstall_entry")
            error(&kv.second, "unknown setting '" + key + "'");
    }

    // The script first: everything else points into it.
    AssembleResult code = script(m, root.get("script"), 1, "the description's script");
    // Without [installer], only the directory page is asked for; installer() replaces this list.
    std::vector<int32_t> page_switches = pages(nullptr, false);
    const toml::table* inst = table(root, "installer", "installer");
    if (inst) installer(m, *inst, page_switches);
    // Callbacks come before sections and describe_sections, which chains the description's hover
    // callback.
    callbacks(m.header, root.get("callbacks"), code, "[callbacks]");
    sections(m, root.get("sections"), code);
    describe_sections(m);
    // Reads after sections, because the uninstall entry sums section sizes and looks at the
    // script's write_uninstaller entries.
    read_registrations(m, root);
    install_registrations(m);
    // Counted after the hidden registration section was added.
    m.header.section_count = (int32_t)m.sections.size();

    std::vector<LanguageChoice> chosen;
    // After installer(): whether install types exist decides whether a language may leave out the
    // type label.
    languages(m, root.get("languages"), false, chosen, nullptr, nullptr);
    // Pages that the description does not ask for lose their switching text.
    const bool has_license =
        std::find(page_switches.begin(), page_switches.end(), PT_LICENSE_TEXT) != page_switches.end();
    const toml::node* installer_license = inst ? inst->get("license_file") : nullptr;
    if (installer_license && !installer_license->is_string()) installer_license = nullptr;  // reported above
    // Each license file is read once, and stored once per code page.
    std::map<std::string, std::optional<std::string>> license_texts;
    // Keyed by name and converter: three languages sharing one file, two of them on one code page,
    // store two texts.
    std::map<std::pair<std::string, const Converter*>, int32_t> license_offsets;
    for (size_t i = 0; i < m.languages.size(); ++i) {
        Language& lang = m.languages[i];
        for (const PageSwitch& s : kInstallerPages)
            if (std::find(page_switches.begin(), page_switches.end(), s.entry) == page_switches.end())
                lang.page_texts[(size_t)s.entry] = REF_NONE;
        if (!has_license) continue;
        const LanguageSource& source = language_sources_[i];
        // The language's own license file wins over [installer]'s.
        const toml::node* file = source.license_file ? source.license_file : installer_license;
        if (!file) {
            error(source.table, "language " + std::to_string(lang.lang_id) +
                                    " has no license: the license page needs license_file = \"file\" in "
                                    "[installer] or in the language's table");
            continue;
        }
        const std::string& name = file->as_string()->get();
        auto read = license_texts.find(name);
        if (read == license_texts.end()) {
            Bytes bytes;
            std::string reason;
            std::optional<std::string> license;
            // Passing 0 as the total: a license is no payload block.
            if (!read_payload_file(source_path(name), 0, bytes, reason)) {
                error(file, "cannot read the license file '" + name + "': " + reason);
            } else {
                license.emplace(bytes.begin(), bytes.end());
                // A byte order mark would hide the '{' by which the stub
                // tells rich text from plain text.
                if (license->compare(0, 3, "\xEF\xBB\xBF") == 0) license->erase(0, 3);
            }
            read = license_texts.emplace(name, std::move(license)).first;
        }
        if (!read->second) continue;
        const auto key = std::make_pair(name, source.converter);
        auto found = license_offsets.find(key);
        if (found == license_offsets.end())
            found = license_offsets.emplace(key, text(m, *read->second, file, false, "license text", *source.converter))
                        .first;
        lang.page_texts[PT_LICENSE_TEXT] = found->second;
    }

    // A non-table [uninstaller] is reported here and then gives nullptr.
    const toml::table* un = table(root, "uninstaller", "uninstaller");
    // When the key is present but not a table, this check stays quiet, since table() has already
    // reported it.
    for (size_t i = 0; i < code.entries.size(); ++i)
        if (code.entries[i].opcode == OP_WRITE_UNINSTALLER && !un && !root.get("uninstaller"))
            error(code.lines[i], "write_uninstaller needs an [uninstaller] table that describes the uninstaller");
    // Last, so that the uninstaller can inherit the installer's chosen languages.
    if (un) uninstaller(m, *un, chosen);
}

}  // namespace

// Splits the text at '+', trims blanks, and lowercases each part. Every part but the last must be
// a distinct modifier, and the last must be a key. The result is the modifier flags shifted left
// by 8, ORed with the key code: "Ctrl+Alt+Q" gives (2|4) << 8 | 0x51 = 0x0651.
bool parse_hotkey(const std::string& text, uint16_t& hotkey, std::string& message) {
    struct Name {
        const char* name;
        unsigned value;
    };
    // Synonyms share a value, so "Ctrl+Control+X" is reported as a modifier given twice.
    static const Name modifiers[] = {{"shift", 1}, {"ctrl", 2}, {"control", 2}, {"alt", 4}, {"ext", 8},
                                     {"extended", 8}};
    static const Name keys[] = {{"backspace", 0x08}, {"tab", 0x09},       {"enter", 0x0D},     {"return", 0x0D},
                                {"pause", 0x13},     {"esc", 0x1B},       {"escape", 0x1B},    {"space", 0x20},
                                {"pageup", 0x21},    {"pagedown", 0x22},  {"end", 0x23},       {"home", 0x24},
                                {"left", 0x25},      {"up", 0x26},        {"right", 0x27},     {"down", 0x28},
                                {"insert", 0x2D},    {"delete", 0x2E},    {"multiply", 0x6A},  {"add", 0x6B},
                                {"subtract", 0x6D},  {"decimal", 0x6E},   {"divide", 0x6F},    {"numlock", 0x90},
                                {"scrolllock", 0x91}};
    const std::string quoted = "hotkey \"" + text + "\": ";
    // Messages quote the parts as written; the matching uses the lower-case copies.
    std::vector<std::string> parts, written;  // lower case, and as written for the messages
    size_t start = 0;
    // Every '+' ends a part, so "Ctrl++A" gives "ctrl", "" and "a", and the empty part is reported
    // as a missing modifier.
    while (true) {
        size_t plus = text.find('+', start);
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        const size_t first = part.find_first_not_of(" \t"), last = part.find_last_not_of(" \t");
        written.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
        parts.push_back(lower(written.back()));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    unsigned flags = 0;
    // All parts except the last are modifiers.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        unsigned flag = 0;
        for (const Name& m : modifiers)
            if (parts[i] == m.name) flag = m.value;
        if (!flag) {
            message = quoted + (parts[i].empty() ? std::string("a modifier is missing before '+'")
                                                 : "'" + written[i] + "' is not a modifier (Shift, Ctrl, Alt or Ext)");
            return false;
        }
        if (flags & flag) {
            message = quoted + "'" + written[i] + "' is given twice";
            return false;
        }
        flags |= flag;
    }
    const std::string& key = parts.back();
    unsigned code = 0;
    // A single letter or digit is its own code, in upper case: "q" gives 'Q'.
    if (key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9'))) {
        code = (unsigned)(key[0] >= 'a' ? key[0] - 'a' + 'A' : key[0]);
    } else if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
               std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // F1 to F24 map to 0x70 upward: "f12" gives 0x7B. A leading zero, as in "f01", is refused.
        const int n = std::atoi(key.c_str() + 1);
        if (n >= 1 && n <= 24 && key[1] != '0') code = 0x70 + (unsigned)(n - 1);
    } else if (key.size() == 7 && key.compare(0, 6, "numpad") == 0 && key[6] >= '0' && key[6] <= '9') {
        // numpad0 to numpad9 map to 0x60 plus the digit.
        code = 0x60 + (unsigned)(key[6] - '0');
    } else {
        for (const Name& k : keys)
            if (key == k.name) code = k.value;
    }
    // With no code, a last part that names a modifier gets the more precise message: "Ctrl+Alt"
    // reports a key missing after 'Alt'.
    if (!code) {
        message = quoted + (key.empty() ? std::string(parts.size() > 1 ? "a key is missing after '+'" : "no key given")
                                        : "'" + written.back() + "' is not a key (a letter, a digit, F1..F24 or a named key such "
                                                      "as Home, Space or NumPad5)");
        for (const Name& m : modifiers)
            if (key == m.name) message = quoted + "a key is missing after the modifier '" + written.back() + "'";
        return false;
    }
    hotkey = (uint16_t)(flags << 8 | code);
    return true;
}

std::vector<std::string> language_text_roles(bool uninstaller) {
    // The text names for the installer or the uninstaller, in the order of kLanguageTexts.
    std::vector<std::string> names;
    for (const LanguageText& r : kLanguageTexts)
        if (has_role(r, uninstaller)) names.push_back(r.name);
    return names;
}

bool load_description(const std::string& text, const std::string& file, const std::string& base_dir,
                      DataBlockModel& model, std::vector<Diagnostic>& errors, const Converter& converter) {
    // Loads into a fresh installer model, so the caller's model changes only on success.
    DataBlockModel m(false);
    size_t before = errors.size();
    Loader loader(text, file, base_dir, converter, errors);
    loader.load(m);
    // Failure is told by the error list having grown, not by a return value of load().
    if (errors.size() != before) {
        // In the order of the file, whichever part of it found them.
        std::vector<Diagnostic> found(errors.begin() + (long)before, errors.end());
        sort_by_line(found);
        std::copy(found.begin(), found.end(), errors.begin() + (long)before);
        return false;
    }
    model = std::move(m);
    return true;
}

}  // namespace quillmar
