/*
 * Checks how load_description turns a TOML description into a DataBlockModel: install header,
 * sections, languages, payloads, script entries and a separate uninstaller model. A failed load
 * must report "file:line" diagnostics and leave the model as it was. Some inputs are refused
 * before the TOML library parses them at all. Registry, INI, shortcut and uninstall-list settings
 * become a hidden section at the end of the installer's sections and removal entries in the
 * uninstaller, and parse_hotkey is checked on its own. The helpers read pool strings by offset,
 * collect diagnostics, make payload folders and follow a generated callback entry by entry.
 * Several tests end by laying the model out with a pass-through compressor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "builder/datablock_writer.h"
#include "builder/description.h"
#include "builder/opcodes.h"
#include "datablock/opcodes.h"
#include "datablock/string_codes.h"
#include "resources/resource_ids.h"
#include "tests/file_helpers.h"
#include "tests/host/entry_text.h"

namespace quillmar {
namespace {

std::string pool_string(const DataBlockModel& m, int32_t offset) {
    if (offset < 0) return "<none>";
    const std::vector<uint8_t>& bytes = m.pool.bytes();
    std::string s;
    for (size_t i = (size_t)offset; i < bytes.size() && bytes[i] != 0; ++i) s += (char)bytes[i];
    return s;
}

// One diagnostic per line, used in failure messages so every error of a load is shown, not just
// the first.
std::string joined(const std::vector<Diagnostic>& diagnostics) {
    std::string s;
    for (const Diagnostic& d : diagnostics) s += d.text() + "\n";
    return s;
}

// The message of the one error that loading `toml` gives, or what happened
// instead.
std::string only_error(const std::string& toml) {
    DataBlockModel m;
    std::vector<Diagnostic> errors;
    // The base folder is "." and these inputs name no payloads. The sentinel texts make an
    // unexpected success, or more than one error, show up in the EXPECT message instead of
    // matching by chance.
    if (load_description(toml, "d.toml", ".", m, errors)) return "<loaded without an error>";
    if (errors.size() != 1) return std::to_string(errors.size()) + " errors:\n" + joined(errors);
    return errors[0].message;
}

// A directory of payload files for one test.
struct Files {
    std::filesystem::path dir;
    // Starts from an empty folder with a "files" subfolder, so leftovers from an earlier run
    // cannot make a payload or license file exist. The destructor removes everything.
    explicit Files(const char* name) : dir(std::filesystem::temp_directory_path() / name) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "files");
    }
    ~Files() { std::filesystem::remove_all(dir); }
    void write(const std::string& name, const std::string& content) {
        test_files::write_text(dir / name, content);
    }
};

// Entry positions the tests rely on: init's lone end is entry 0, core's three steps are entries 1
// to 3 with its end at 4, and extras' end is entry 5. Both extract_file lines name the same
// payload file.
const char* const kDescription = R"(# sample description
script = '''
init:
    end
core:
    create_directory "{install_dir}", true
    extract_file always, "readme.txt", "files/readme.txt"
    extract_file always, "again.txt", "files/readme.txt"
    end
extras:
    end
'''

[installer]
default_install_dir = '{program_files}\Example'
install_dir_registry = { root = "HKLM", key = 'Software\Example', value = "InstallDir" }
pages = ["license", "directory"]
license_file = "license.txt"
details = "shown"
auto_close = true
no_root_dir = true
smooth_progress = true
install_types = ["Full", "Minimal"]
install_type_mode = 1

[callbacks]
on_init = "init"
on_verify_dir = "init"

[[sections]]
name = "Program"
code = "core"
read_only = true
install_types = [0, 1]
size_kb = 120

[[sections]]
name = "-Extras"
code = "extras"
selected = false
expanded = true

[[languages]]
id = 1033
texts = { caption = "Example Setup", next = "Continue >" }

[[languages]]  # français
id = 1036
texts = { cancel = "Annuler l’installation" }
)";

TEST(Description, FillsHeaderSectionsLanguagesAndPayloads) {
    Files files("qm_description_full");
    files.write("files/readme.txt", "read me");
    files.write("license.txt", "Licence \xC3\xA9");
    DataBlockModel m;
    std::vector<Diagnostic> errors;
    // The base folder is the Files folder, so files/readme.txt and license.txt are read from it.
    ASSERT_TRUE(load_description(kDescription, "example.toml", files.dir.string(), m, errors)) << joined(errors);

    const InstallHeader& h = m.header;
    // The {program_files} placeholder becomes the single code byte 0xF5. The single-quoted TOML
    // string keeps its backslash as written.
    EXPECT_EQ(pool_string(m, h.default_install_dir), "\xF5\\Example");
    // Root "HKLM" is stored as 0x80000002.
    EXPECT_EQ(h.install_dir_reg_root, 0x80000002u);
    EXPECT_EQ(pool_string(m, h.install_dir_reg_key), "Software\\Example");
    EXPECT_EQ(pool_string(m, h.install_dir_reg_value), "InstallDir");
    // details = "shown" gives 1; the defaults test below shows 0 when unset and 2 for "none".
    EXPECT_EQ(h.details_mode, 1);
    // auto_close and no_root_dir share misc_flags, while smooth_progress goes to progress_flags
    // instead.
    EXPECT_EQ(h.misc_flags, MISC_AUTO_CLOSE | MISC_NO_ROOT_DIR);
    EXPECT_EQ(h.progress_flags, PROGRESS_SMOOTH);
    EXPECT_EQ(pool_string(m, h.install_type_names[1]), "Minimal");
    // Two install types fill slots 0 and 1, and every later slot stays REF_NONE.
    EXPECT_EQ(h.install_type_names[2], REF_NONE);
    EXPECT_EQ(h.install_type_mode, 1);
    // Both callbacks name init, the label at entry 0, so both hold 0. An unset callback is
    // REF_NONE, not 0.
    EXPECT_EQ(h.on_init, 0);
    EXPECT_EQ(h.on_verify_dir, 0);
    EXPECT_EQ(h.on_success, REF_NONE);

    ASSERT_EQ(m.sections.size(), 2u);
    EXPECT_EQ(h.section_count, 2);
    EXPECT_EQ(pool_string(m, m.sections[0].name), "Program");
    // A section's code is the index of its label's entry. init's end takes entry 0, so core starts
    // at 1.
    EXPECT_EQ(m.sections[0].code, 1);
    // entry_count counts entries before the end: create_directory and the two extract_file lines,
    // which makes 3.
    EXPECT_EQ(m.sections[0].entry_count, 3);
    // install_types = [0, 1] sets bits 0 and 1, the low value 3. The section is also selected by
    // default and read_only.
    EXPECT_EQ(m.sections[0].flags, SECTION_SELECTED | SECTION_READ_ONLY | 3u);
    EXPECT_EQ(m.sections[0].size_kb, 120);
    // Core fills entries 1 to 4, so extras starts at 5. Its count is 0 because it holds only its
    // end.
    EXPECT_EQ(m.sections[1].code, 5);
    EXPECT_EQ(m.sections[1].entry_count, 0);
    EXPECT_EQ(m.sections[1].flags, 0u);
    // selected = false clears every flag, and expanded is kept in a field of its own, not among
    // the flags.
    EXPECT_EQ(m.sections[1].expanded, 1);

    // One payload for the file named twice.
    ASSERT_EQ(m.payloads.size(), 1u);
    EXPECT_EQ(std::string(m.payloads[0].begin(), m.payloads[0].end()), "read me");
    ASSERT_EQ(m.block_references.size(), 2u);
    // Entries 2 and 3 are the two extract_file lines, each pointing at payload 0.
    EXPECT_EQ(m.block_references[0].entry, 2u);
    EXPECT_EQ(m.block_references[1].entry, 3u);

    ASSERT_EQ(m.languages.size(), 2u);
    const Language& en = m.languages[0];
    const Language& fr = m.languages[1];
    EXPECT_EQ(en.lang_id, 1033);
    EXPECT_EQ(pool_string(m, en.strings[LS_CAPTION]), "Example Setup");
    EXPECT_EQ(pool_string(m, en.page_texts[PT_NEXT]), "Continue >");
    // Not given in the description, so the built-in English text fills it.
    EXPECT_EQ(pool_string(m, en.page_texts[PT_BACK]), "< &Back");
    EXPECT_EQ(fr.lang_id, 1036);
    // The French table gives only cancel, so its caption comes from the built-in French texts.
    EXPECT_EQ(pool_string(m, fr.strings[LS_CAPTION]), "Installation");
    // The apostrophe U+2019 of the description is stored as the Windows-1252 byte 0x92.
    EXPECT_EQ(pool_string(m, fr.strings[LS_CANCEL]), "Annuler l\x92installation");
    // Texts shown as stored keep their letters unescaped; expanded ones get
    // the escape and the placeholder codes.
    EXPECT_EQ(pool_string(m, fr.strings[LS_LOG_DIR_CREATED]), "Cr\xE9" "ation du dossier : ");
    // The file-open question is an expanded text. It holds "écriture" with 0xFF before the é, and
    // the placeholder code byte 0xDC.
    std::string question = pool_string(m, fr.strings[LS_FILE_OPEN_FAILED]);
    EXPECT_NE(question.find("\xFF\xE9" "criture"), std::string::npos);
    EXPECT_NE(question.find('\xDC'), std::string::npos);
    // The UTF-8 "é" of license.txt becomes the single byte 0xE9. The one installer-wide
    // license_file serves both languages.
    EXPECT_EQ(pool_string(m, fr.page_texts[PT_LICENSE_TEXT]), "Licence \xE9");
    EXPECT_EQ(fr.page_texts[PT_COMPONENTS_INTRO], REF_NONE);  // no components page
    // pages lists "directory", so its intro text is present in every language.
    EXPECT_GE(fr.page_texts[PT_DIR_INTRO], 0);
    // Every language string except LS_UNUSED_5 must hold text, whether given in the description or
    // built in.
    for (const Language* lang : {&en, &fr})
        for (int i = 0; i < LANG_STRING_COUNT; ++i)
            if (i != LS_UNUSED_5) {
                EXPECT_GE(lang->strings[i], 0) << lang->lang_id << " role " << i;
            }

    // The model lays out as a data block.
    DataBlock block;
    std::string error;
    // No stub and a compressor that returns its input unchanged. This only checks that the writer
    // accepts the model.
    ASSERT_TRUE(lay_out_data_block(m, {}, [](const Bytes& b) { return b; }, block, error)) << error;
}

// Every variant of English or French takes that language's built-in texts.
TEST(Description, LanguageVariantsTakeTheBuiltInTexts) {
    const struct {
        int id;
        const char* cancel;
    } cases[] = {{2057, "Cancel"}, {3081, "Cancel"}, {2060, "Annuler"}, {3084, "Annuler"}};
    for (const auto& c : cases) {
        const std::string text = "script = '''\nend\n'''\n[[languages]]\nid = " + std::to_string(c.id) + "\n";
        DataBlockModel m;
        std::vector<Diagnostic> errors;
        ASSERT_TRUE(load_description(text, "d.toml", ".", m, errors)) << c.id << ": " << joined(errors);
        ASSERT_EQ(m.languages.size(), 1u);
        EXPECT_EQ(m.languages[0].lang_id, c.id);
        EXPECT_EQ(pool_string(m, m.languages[0].strings[LS_CANCEL]), c.cancel) << c.id;
    }
}

// Pieces of the error descriptions: an empty script, and one language.
#define S "script = '''\nend\n'''\n"
#define L "[[languages]]\nid = 1033\n"

TEST(Description, ReportsErrorsByLineOfTheDescriptionAndChangesNothing) {
    struct Case {
        const char* toml;
        const char* error;
    };
    const Case cases[] = {
        {"script = '''\nend\nbogus 1\n'''\n[[languages]]\nid = 1033\n",
         "d.toml:3: column 1: unknown instruction 'bogus'"},
        {"script = '''end\n  jump nowhere\nend'''\n[[languages]]\nid = 1033\n",
         "d.toml:2: column 8: unknown label 'nowhere'"},
        {"script = '''\nend\n'''\n[callbacks]\non_init = \"start\"\n[[languages]]\nid = 1033\n",
         "d.toml:5: on_init: the script has no label 'start'"},
        {"script = '''\nend\n'''\n[callbacks]\non_start = \"x\"\n[[languages]]\nid = 1033\n",
         "d.toml:5: unknown callback 'on_start'"},
        {"script = '''\nend\n'''\n[[languages]]\nid = 1033\ntexts = { nxt = \"x\" }\n",
         "d.toml:6: unknown language text 'nxt'"},
        {"script = '''\nend\n'''\n[[languages]]\nid = 1049\n",
         "d.toml:4: language 1049 has no built-in texts; its texts lack branding, cancel, "},
        {"script = '''\nend\n'''\n[[languages]]\nid = 1033\ntexts = { caption = \"\xE4\xB8\xAD\" }\n",
         "d.toml:6: caption, character 1: character \xE4\xB8\xAD (U+4E2D) has no equivalent in Windows-1252"},
        {"script = '''\nend\n'''\n", "d.toml:1: the description has no [[languages]]"},
        {"script = '''\nend\n'''\ncolour = 1\n[[languages]]\nid = 1033\n", "d.toml:4: unknown setting 'colour'"},
        {"script = '''\nend\n'''\n[installer]\ndetails = \"loud\"\n[[languages]]\nid = 1033\n",
         "d.toml:5: details must be \"hidden\", \"shown\" or \"none\""},
        {"script = '''\nend\n'''\n[installer]\npages = [\"license\"]\n[[languages]]\nid = 1033\n",
         "d.toml:6: language 1033 has no license: the license page needs license_file = \"file\" in [installer] or "
         "in the language's table"},
        {S "[installer]\nlicense_file = 5\n" L, "d.toml:5: license_file must be a string"},
        {S "[[languages]]\nid = 1033\nlicense_file = true\n", "d.toml:6: license_file must be a string"},
        {S "[installer]\npages = [\"license\"]\n[[languages]]\nid = 1033\nlicense_file = \"gone.txt\"\n",
         "d.toml:8: cannot read the license file 'gone.txt'"},
        {"script = '''\n  extract_file always, \"a\", \"missing.bin\"\nend\n'''\n[[languages]]\nid = 1033\n",
         "d.toml:2: column 29: cannot read the payload file 'missing.bin'"},
        {"script = '''\nend\n'''\n[[sections]]\nname = \"S\"\n[[languages]]\nid = 1033\n",
         "d.toml:4: a section needs its code = \"label\""},
        // only a subsection's start or end may go without code
        {S "[[sections]]\nselected = true\n" L, "d.toml:4: a section needs its code = \"label\""},
        {S "[[sections]]\nname = \"!-Bold\"\n" L, "d.toml:4: a section needs its code = \"label\""},
        {S "[[sections]]\nname = \" -Spaced\"\n" L, "d.toml:4: a section needs its code = \"label\""},
        {S "[[sections]]\nname = \"-G\"\ndescription = \"\xE4\xB8\xAD\"\n" L,
         "d.toml:6: section description, character 1: character \xE4\xB8\xAD (U+4E2D) has no equivalent"},
        {S "[[sections]]\nname = \"-G\"\ndescription = 3\n" L, "d.toml:6: section description must be a string"},
        {"script = = 1\n", "d.toml:1: "},
        {"script = '''\nend\n'''\n[installer]\nauto_closee = true\n[[languages]]\nid = 1033\n",
         "d.toml:5: unknown setting 'auto_closee' in [installer]"},
        {"script = '''\nend\n'''\n[[languages]]\nid = 1033\n[[languages]]\nid = 1033\n",
         "d.toml:7: language 1033 is given twice"},
        {"script = '''\nend\n'''\n\xC3\xA9 = 1\n[[languages]]\nid = 1033\n",
         "d.toml:4: a character other than ASCII outside a string or comment"},
        {"a = \"\\\"\xCA\xA4\"\n\xCA\xA4\n", "d.toml:2: a character other than ASCII outside a string or comment"},
        // header settings: types, values, unknown keys
        {S "[installer]\ncrc = \"yes\"\n" L, "d.toml:5: crc must be true or false"},
        {S "[installer]\ncrc = false\nforce_crc = true\n" L, "d.toml:6: force_crc needs crc = true"},
        {S "[installer]\nlicense_background = \"#12345\"\n" L,
         "d.toml:5: license_background must be a colour \"#RRGGBB\" or \"none\""},
        {S "[installer]\nbackground_window = { top = \"#000000\" }\n" L,
         "d.toml:5: background_window needs top and bottom colours"},
        {S "[installer]\nbackground_window = { top = \"none\", bottom = \"#000000\" }\n" L,
         "d.toml:5: background_window needs real top and bottom colours"},
        {S "[installer]\nbackground_window = { top = \"#000000\", bottom = \"#000000\", txt = \"#FFFFFF\" }\n" L,
         "d.toml:5: unknown setting 'txt' in background_window"},
        {S "[installer]\ndetails_colours = \"#000000\"\n" L, "d.toml:5: details_colours must be a table"},
        {S "[installer]\ninstall_dir_registry = { root = \"HKLM\", key = 'K', value = 'V', default = 'D' }\n" L,
         "d.toml:5: unknown setting 'default' in install_dir_registry"},
        {S "[installer]\ninstall_dir_registry = { root = \"HKXX\", key = 'K', value = 'V' }\n" L,
         "d.toml:5: unknown registry root 'HKXX'"},
        {"script = '''\ns: end\n'''\n[installer]\ninstall_types = [\"Full\"]\n[[sections]]\ncode = \"s\"\n"
         "install_types = [0, 1]\n" L,
         "d.toml:8: install type 1 is not among the 1 install_types of [installer]"},
        {S "[[languages]]\nid = 1041\ncode_page = 932\n", "d.toml:6: code page 932 is not supported (supported: 1252)"},
        {S "[[languages]]\nid = 1033\ncode_page = \"1252\"\n", "d.toml:6: code_page must be an integer"},
        // payload files of the conveniences
        {"script = '''\n  file \"files/none.txt\"\nend\n'''\n" L,
         "d.toml:2: column 8: cannot read the payload file 'files/none.txt': No such file or directory"},
        {"script = '''\n  files \"nothere\"\nend\n'''\n" L,
         "d.toml:2: column 9: cannot read the payload folder 'nothere': it does not exist"},
        {"script = '''\n  file \"files\"\nend\n'''\n" L,
         "d.toml:2: column 8: cannot read the payload file 'files': it is a folder, not a file"},
        // the uninstaller
        {"script = '''\n  write_uninstaller \"u.exe\"\nend\n'''\n" L,
         "d.toml:2: write_uninstaller needs an [uninstaller] table"},
        {S L "[uninstaller]\nscript = '''\nend\n'''\n", "d.toml:6: [uninstaller] needs its code = \"label\""},
        {S L "[uninstaller]\ncode = \"u\"\n", "d.toml:6: [uninstaller] script = '''...''' must be given"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\n[uninstaller.callbacks]\non_init = \"nope\"\n",
         "d.toml:12: on_init: the script has no label 'nope'"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\n[uninstaller.callbacks]\non_verify_dir = \"u\"\n",
         "d.toml:12: unknown callback 'on_verify_dir' in [uninstaller.callbacks]"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: write_uninstaller \"again.exe\"\nend\n'''\n",
         "d.toml:9: the uninstaller cannot write an uninstaller"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\n[[uninstaller.languages]]\nid = 1033\n"
             "texts = { next = \"x\" }\n",
         "d.toml:13: unknown uninstaller language text 'next'"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\n[[uninstaller.languages]]\nid = 1036\n"
             "texts = { caption = \"\xE4\xB8\xAD\" }\n",
         "d.toml:13: caption, character 1: character \xE4\xB8\xAD (U+4E2D) has no equivalent in Windows-1252"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\n[[uninstaller.languages]]\nid = 1049\n",
         "d.toml:11: uninstaller language 1049 has no built-in texts; its texts lack branding"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\npages = [\"license\"]\n",
         "d.toml:11: unknown page (confirm)"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\ndefault_install_dir = 'C:\\x'\n",
         "d.toml:11: unknown setting 'default_install_dir' in [uninstaller]"},
        {S L "[uninstaller]\ncode = \"u\"\nscript = '''\nu: end\n'''\n[[uninstaller.languages]]\nid = 1033\n"
             "license_file = \"l.txt\"\n",
         "d.toml:13: unknown setting 'license_file' in [[uninstaller.languages]]"},
    };
    // A real base folder that holds no license or payload files, so the cases that name files get
    // their "cannot read" errors.
    Files files("qm_description_errors");
    for (const Case& c : cases) {
        DataBlockModel m;
        // The pool already holds "kept" before the load. The unchanged size shows that a failed
        // load adds no strings and removes none.
        m.pool.add_text("kept");
        size_t pool_size = m.pool.bytes().size();
        std::vector<Diagnostic> errors;
        EXPECT_FALSE(load_description(c.toml, "d.toml", files.dir.string(), m, errors)) << c.toml;
        ASSERT_FALSE(errors.empty()) << c.toml;
        // Only the start of the first error is compared, since some messages go on with lists or
        // system error text.
        EXPECT_EQ(errors[0].text().compare(0, std::string(c.error).size(), c.error), 0) << errors[0].text();
        EXPECT_EQ(m.pool.bytes().size(), pool_size);
        EXPECT_TRUE(m.entries.empty());
        EXPECT_TRUE(m.languages.empty());
    }
}

// A table header that does not go on to a name on its line: the TOML library
// assumes it does, so its debug build aborted (found by the description
// fuzzer, whose input is the first case) and its optimised build is left to
// undefined behaviour. A '[' that starts a line inside an array or a string
// is a value, and parses as before.
TEST(Description, RefusesATableHeaderWithoutANameBeforeParsing) {
    const char* const refused[] = {
        "script = '''main:   create_directory \"$install_dir}\", tors\"\n"
        "1:      message_box MB_OK, \"{var1} {output_dir}\"\n"
        "        end\n"
        "'''\n"
        "[[\n"
        "main:   create_directory \"$install_dir}\", tors\"\n"
        "1:      message_box MB_OK, \"{var1} {output_dir}\"\n"
        "        end\n"
        "'''\n"
        "[[sections]]\n"
        "name = \"Tree\"\n"
        "code = \"main\"\n"
        "[[languages]]\n"
        "id = 1033\n"
        "texts = { kaption = \"Tree test\" }\n",
        "[[\n",
        "[\n",
        S "[ \t\n" L,
        S "[[ =x]]\n" L,
        S "  [# comment\n" L,
        S "[\r\n" L,
    };
    for (const char* toml : refused) {
        const std::string error = only_error(toml);
        // only_error requires exactly one error. rfind with position 0 checks that the message
        // starts with the refusal.
        EXPECT_EQ(error.rfind("a table header needs its name after '[' or '[['", 0), 0u) << toml << "\n" << error;
    }
    // Here '[' stands inside a ''' string, inside an array and inside a """ string. Loading still
    // fails, but at a later stage and with no table-header message.
    const char* const accepted[] = {
        "script = '''\n[\nend\n'''\n" L,                  // fails in the assembler, not before
        "script = '''\nend\n'''\nx = [\n[\n1],\n]\n" L,  // an unknown setting, parsed
        "script = \"\"\"\n[[\nend\"\"\"\n" L,
    };
    for (const char* toml : accepted) {
        DataBlockModel m;
        std::vector<Diagnostic> errors;
        // The result is not checked, because every input here fails. The test only looks at which
        // errors it gives.
        load_description(toml, "d.toml", ".", m, errors);
        EXPECT_FALSE(errors.empty()) << toml;
        for (const Diagnostic& d : errors) EXPECT_EQ(d.message.find("table header"), std::string::npos) << d.text();
    }
}

// Other than ASCII where the TOML library reads it as part of a bare value:
// its whitespace test on such a character is undefined behaviour (the
// description fuzzer found the first two cases: a quote after a number, and
// a brace and a quote inside one). A quote opens a string only where a key
// or a value starts; a bare value runs to the next blank, ',', ']', '}' or '#'.
TEST(Description, RefusesOtherThanAsciiAfterAQuoteThatOpensNoString) {
    // In each case a quote stands where no key or value starts: after a number, after a value and
    // a blank, right after a closed string, or after a value inside an array. The non-ASCII text
    // after it would be read as part of a bare value.
    const char* const refused[] = {
        "script =3'\xD1\x9Clngua r",
        "t=1A{'x\xEF\xB6\xBFs]]\nr",
        "script = '''\nend\n'''\nx = 1='\xC3\xA9'\n" L,
        "script = '''\nend\n'''\nx = [1[\"\xC3\xA9\"]]\n" L,
        "script = '''\nend\n'''\nx = 1 '\xC3\xA9'\n" L,
        "script = '''\nend\n'''\nx = 'a''\xC3\xA9'\n" L,
        "script = '''\nend\n'''\nx = [1\"\xC3\xA9\"]\n" L,
    };
    for (const char* toml : refused) {
        const std::string error = only_error(toml);
        EXPECT_EQ(error, "a character other than ASCII outside a string or comment") << toml << "\n" << error;
    }
    // Strings where keys and values start: parsed, and only unknown settings reported.
    const char* const accepted[] = {
        "script = '''\nend\n'''\nx = '\xC3\xA9'\n" L,
        "script = '''\nend\n'''\nx = [\"\xC3\xA9\",'\xC3\xA9',\n  '\xC3\xA9']\n" L,
        "script = '''\nend\n'''\nx = { k = \"\xC3\xA9\" }\n" L,
        "script = '''\nend\n'''\n\"\xC3\xA9\".'\xC3\xA9' = 1\n" L,
        "script = '''\nend\n'''\n[ '\xC3\xA9' ]\n" L,
        "script = '''\nend\n'''\nx = [\n  { a = '\xC3\xA9' },\n  [ 1979-05-27 , \"\xC3\xA9\" ],\n]\n" L,
        "script = '''\nend\n'''\nx = { a = 1, 'b' = \"\xC3\xA9\" }\n" L,
    };
    for (const char* toml : accepted) {
        const std::string error = only_error(toml);
        // Each accepted input reaches the description's own checks, which reject x or the quoted
        // keys as unknown settings.
        EXPECT_EQ(error.rfind("unknown setting '", 0), 0u) << toml << "\n" << error;
    }
}

// A '}' where an array's value may start: the TOML library only assumes that
// none stands there, so its debug build aborted (found by the description
// fuzzer, whose input is the first case) and its optimised build is left to
// undefined behaviour. An inline table inside an array still parses.
TEST(Description, RefusesABraceInsideAnArrayBeforeParsing) {
    // A '}' stands where an array value could start: right after '[', after a comment line inside
    // an array, and after "[1]," in an array inside an inline table.
    const char* const refused[] = {
        "script = '''\n"
        "ma-n: t ufile_wr, \"   file_close $var1\n"
        " d\n"
        "'''\n"
        "[[sections]]\n"
        "namde = \"main\"\n"
        "[[languages]]\n"
        "id = 2673\n"
        "texts = { caps = { caption =[[}\n"
        "\n"
        "p test\" }\n",
        S "x = [}\n" L,
        S "x = [1,\n  # a comment\n  }]\n" L,
        S "x = { a = [[1], }\n" L,
    };
    for (const char* toml : refused) {
        const std::string error = only_error(toml);
        EXPECT_EQ(error, "'}' inside an array, where a value or the array's closing ']' belongs") << toml << "\n" << error;
    }
    DataBlockModel m;
    std::vector<Diagnostic> errors;
    // Inline tables as array elements, and a '}' inside a quoted string, are values. Only the
    // unknown setting x is reported.
    EXPECT_FALSE(load_description(S "x = [{ a = [1, 2] }, { b = '}' }]\n" L, "d.toml", ".", m, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "unknown setting 'x'");
}

// Other than ASCII where the TOML library tests it for whitespace inside a
// "..." or """...""" string: right after a backslash, or first after a
// line-ending backslash (found by the description fuzzer, whose input is the
// first case; undefined behaviour in the library's whitespace test).
TEST(Description, RefusesOtherThanAsciiAfterABackslashInAString) {
    // A backslash followed directly by non-ASCII, in a "..." and a """...""" string. Also
    // non-ASCII that comes first after a line-ending backslash, after blanks, or after an empty
    // line and blanks.
    const char* const refused[] = {
        "script =\"\"\"T\\\\\\\xEF\xBA\xBF\\\\\\\\^\\\\\\$\x00\x00\x00\\\\\\\\\xFF\xFF\"\"\"",
        S "x = \"\\\xC3\xA9\"\n" L,
        S "x = \"\"\"a\\\xC3\xA9\"\"\"\n" L,
        S "x = \"\"\"a\\  \xC3\xA9\"\"\"\n" L,
        S "x = \"\"\"a\\\n\n   \xC3\xA9\"\"\"\n" L,
    };
    // 39 is the full length of refused[0] without its terminator. Building the string with that
    // length keeps the three NUL bytes and the bytes after them, which a char pointer would cut
    // off.
    for (const std::string& toml : {std::string(refused[0], 39), std::string(refused[1]), std::string(refused[2]),
                                   std::string(refused[3]), std::string(refused[4])}) {
        const std::string error = only_error(toml);
        EXPECT_EQ(error.rfind("a character other than ASCII right after a backslash in a string", 0), 0u)
            << toml << "\n" << error;
    }
    // An escaped backslash before it, or other text first after the line end: a string like any other.
    for (const char* toml : {S "x = \"\\\\\xC3\xA9\"\n" L, S "x = \"\"\"a\\\n  b\xC3\xA9\"\"\"\n" L,
                             S "x = '\\\xC3\xA9'\n" L}) {
        EXPECT_EQ(only_error(toml), "unknown setting 'x'") << toml;
    }
}

TEST(Description, RoleNamesAreUnique) {
    // Every text has a role but dword 5 and the license text (from its file);
    // an uninstaller has no pages 2 and 3, so dwords 10 and 11 go too.
    for (bool un : {false, true}) {
        std::vector<std::string> roles = language_text_roles(un);
        std::set<std::string> unique(roles.begin(), roles.end());
        EXPECT_EQ(unique.size(), roles.size());
        // Installer roles: every string but dword 5, and every page text but the license.
        // Uninstaller roles: three strings fewer, plus every uninstaller page text. Equal set and
        // list sizes mean no name appears twice.
        EXPECT_EQ(roles.size(), un ? (size_t)(LANG_STRING_COUNT - 3 + UNINSTALL_PAGE_TEXT_COUNT)
                                   : (size_t)(LANG_STRING_COUNT - 1 + INSTALL_PAGE_TEXT_COUNT - 1));
    }
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// Uses EXPECT, not ASSERT, so it can still return the model. After a failed load the caller gets
// whatever the model holds, so callers check it before indexing.
DataBlockModel loaded(const std::string& toml, const std::string& base_dir = "") {
    DataBlockModel m;
    std::vector<Diagnostic> errors;
    EXPECT_TRUE(load_description(toml, "d.toml", base_dir, m, errors)) << toml << "\n" << joined(errors);
    return m;
}

TEST(Description, HeaderSettingsAndTheirDefaults) {
    // All ones in a colour field means no colour.
    const uint32_t none = 0xFFFFFFFFu;
    struct Case {
        const char* installer;
        std::function<void(const DataBlockModel&)> check;
    };
    // An empty [installer] table shows the defaults: CRC on, every colour unset, no flags, no
    // callbacks, no uninstaller, and the directory page only.
    const Case cases[] = {
        {"", [&](const DataBlockModel& m) {
             const InstallHeader& h = m.header;
             EXPECT_EQ(m.image_flags, FH_CRC);
             for (uint32_t c : {h.background_top_colour, h.background_bottom_colour, h.background_text_colour,
                                h.list_background_colour, h.list_text_colour, h.license_background_colour})
                 EXPECT_EQ(c, none);
             // Not set from any setting. The loader stores -1 here.
             EXPECT_EQ(h.unused_dword9, -1);
             EXPECT_EQ(h.details_mode, 0);
             EXPECT_EQ(h.misc_flags, 0);
             EXPECT_EQ(h.progress_flags, 0);
             EXPECT_EQ(h.silent, 0);
             EXPECT_EQ(h.install_dir_reg_key, REF_NONE);
             EXPECT_EQ(h.default_install_dir, REF_NONE);
             EXPECT_EQ(h.install_type_names[0], REF_NONE);
             EXPECT_EQ(h.uninstaller_patch, REF_NONE);
             EXPECT_FALSE(m.uninstaller_model);
             // Only the directory page.
             const Language& en = m.languages[0];
             EXPECT_GE(en.page_texts[PT_DIR_INTRO], 0);
             EXPECT_EQ(en.page_texts[PT_COMPONENTS_INTRO], REF_NONE);
             EXPECT_EQ(en.page_texts[PT_LICENSE_TEXT], REF_NONE);
         }},
        {"crc = false", [](const DataBlockModel& m) { EXPECT_EQ(m.image_flags, 0u); }},
        {"force_crc = true\nsilent = true",
         [](const DataBlockModel& m) { EXPECT_EQ(m.image_flags, FH_CRC | FH_FORCE_CRC | FH_SILENT); }},
        {"background_window = { top = \"#102030\", bottom = \"#000080\" }", [&](const DataBlockModel& m) {
             // "#RRGGBB" is stored with red in the low byte: "#102030" gives 0x302010 and
             // "#000080" gives 0x800000. An unset text colour stays none.
             EXPECT_EQ(m.header.background_top_colour, 0x302010u);
             EXPECT_EQ(m.header.background_bottom_colour, 0x800000u);
             EXPECT_EQ(m.header.background_text_colour, none);
         }},
        {"background_window = { top = \"#000000\", bottom = \"#FFFFFF\", text = \"#ff8000\" }",
         [](const DataBlockModel& m) { EXPECT_EQ(m.header.background_text_colour, 0x0080FFu); }},
        {"details_colours = { text = \"#00FF00\" }", [&](const DataBlockModel& m) {
             EXPECT_EQ(m.header.list_text_colour, 0x00FF00u);
             EXPECT_EQ(m.header.list_background_colour, none);
         }},
        {"details_colours = { background = \"none\", text = -1 }", [&](const DataBlockModel& m) {
             EXPECT_EQ(m.header.list_background_colour, none);
             EXPECT_EQ(m.header.list_text_colour, none);
         }},
        {"license_background = \"#FFFFFF\"",
         [](const DataBlockModel& m) { EXPECT_EQ(m.header.license_background_colour, 0xFFFFFFu); }},
        {"skip_dir_page_if_valid = true\ndetails = \"none\"\ncoloured_progress = true", [](const DataBlockModel& m) {
             EXPECT_EQ(m.header.misc_flags, MISC_SKIP_DIR_PAGE_IF_VALID);
             EXPECT_EQ(m.header.details_mode, 2);
             EXPECT_EQ(m.header.progress_flags, PROGRESS_COLOURED);
         }},
        {"pages = []", [](const DataBlockModel& m) { EXPECT_EQ(m.languages[0].page_texts[PT_DIR_INTRO], REF_NONE); }},
        {"pages = [\"components\"]", [](const DataBlockModel& m) {
             EXPECT_GE(m.languages[0].page_texts[PT_COMPONENTS_INTRO], 0);
             EXPECT_EQ(m.languages[0].page_texts[PT_DIR_INTRO], REF_NONE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installer);
        DataBlockModel m = loaded(std::string("script = '''\nend\n'''\n[installer]\n") + c.installer +
                                  "\n[[languages]]\nid = 1033\n");
        // If the load failed, loaded has already reported it and the model has no languages, so
        // the check, which reads languages[0], is skipped.
        if (!m.languages.empty()) c.check(m);
    }
}

// The [uninstaller] table has its own crc, details, flags, colours, code and callbacks, but no
// languages. Its script puts init's end at entry 0 and starts remove at entry 1.
const char* const kWithUninstaller = R"(script = '''
core:   create_directory "{install_dir}", true
        write_uninstaller "uninstall.exe"
        end
'''
[installer]
silent = true
[[sections]]
code = "core"
[[languages]]
id = 1033
[[languages]]
id = 1036
texts = { caption = "Mon installation" }

[uninstaller]
crc = false
details = "shown"
auto_close = true
no_root_dir = true
details_colours = { background = "#000000" }
code = "remove"
script = '''
init:   end
remove: file "files/note.txt", "{temp}\note.txt"
        delete_file "{install_dir}\uninstall.exe"
        remove_directory "{install_dir}", true
        end
'''
[uninstaller.callbacks]
on_init = "init"
on_success = "init"
)";

TEST(Description, UninstallerGetsItsOwnDataBlock) {
    Files files("qm_description_uninstaller");
    files.write("files/note.txt", "note");
    // The base folder makes files/note.txt, named in the uninstaller's script, readable.
    DataBlockModel m = loaded(kWithUninstaller, files.dir.string());
    ASSERT_TRUE(m.uninstaller_model);
    const DataBlockModel& un = *m.uninstaller_model;
    EXPECT_TRUE(un.uninstaller);
    // The installer keeps its CRC and silent flags. The uninstaller's crc = false leaves its flags
    // at 0.
    EXPECT_EQ(m.image_flags, FH_CRC | FH_SILENT);
    EXPECT_EQ(m.uninstaller_flags, 0u);

    const UninstallHeader& h = un.uninstall_header;
    // remove starts at entry 1, after init's end. It has file, delete_file and remove_directory
    // before its own end, so 3 entries.
    EXPECT_EQ(h.uninstall_code, 1);
    EXPECT_EQ(h.uninstall_entry_count, 3);
    EXPECT_EQ(h.on_init, 0);
    // Both callbacks name init at entry 0. on_cancel is not given, so it is REF_NONE.
    EXPECT_EQ(h.on_success, 0);
    EXPECT_EQ(h.on_cancel, REF_NONE);
    EXPECT_EQ(h.misc_flags, MISC_AUTO_CLOSE | MISC_NO_ROOT_DIR);
    EXPECT_EQ(h.details_mode, 1);
    // "#000000" is a real colour, stored as 0. Colours not given stay all ones.
    EXPECT_EQ(h.list_background_colour, 0u);
    EXPECT_EQ(h.background_top_colour, 0xFFFFFFFFu);

    // Its own entries, strings and payloads.
    ASSERT_EQ(un.entries.size(), 5u);
    // The file convenience gives opcode 21, as in the conveniences test. Its target
    // "{temp}\note.txt" starts with the placeholder's code byte.
    EXPECT_EQ(un.entries[1].opcode, 21);
    EXPECT_EQ(pool_string(un, un.entries[1].p1), "\xFB\\note.txt");
    ASSERT_EQ(un.payloads.size(), 1u);
    // The note payload lives in the uninstaller's model only. The installer names no payloads of
    // its own.
    EXPECT_TRUE(m.payloads.empty());

    // No languages of its own: the installer's, with the built-in uninstaller texts.
    ASSERT_EQ(un.languages.size(), 2u);
    const Language& en = un.languages[0];
    const Language& fr = un.languages[1];
    EXPECT_EQ(en.lang_id, 1033);
    EXPECT_EQ(fr.lang_id, 1036);
    ASSERT_EQ(en.page_texts.size(), (size_t)UNINSTALL_PAGE_TEXT_COUNT);
    EXPECT_EQ(pool_string(un, en.strings[LS_CAPTION]), "Uninstall");
    EXPECT_EQ(pool_string(un, fr.strings[LS_CAPTION]), "D\xFF\xE9sinstallation");  // expanded: escaped
    EXPECT_EQ(pool_string(un, fr.page_texts[UPT_UNINSTALL]), "&D\xE9sinstaller");   // shown as stored
    EXPECT_EQ(pool_string(un, en.page_texts[UPT_DIR_LABEL]), "Folder:");
    EXPECT_GE(en.page_texts[UPT_CONFIRM_INTRO], 0);
    // The uninstaller's French string 9 is an expanded text, so its é carries the 0xFF escape.
    EXPECT_EQ(pool_string(un, fr.strings[9]), " : Termin\xFF\xE9");
    for (const Language* lang : {&en, &fr})
        for (int i = 0; i < LANG_STRING_COUNT; ++i) {
            // The uninstaller has no strings 5, 10 and 11. Every other string is present in both
            // languages.
            if (i == LS_UNUSED_5 || i == 10 || i == 11) EXPECT_EQ(lang->strings[i], REF_NONE) << i;
            else EXPECT_GE(lang->strings[i], 0) << lang->lang_id << " role " << i;
        }

    // Laid out: the image block after the patch block is an uninstaller
    // data block without CRC, holding this header.
    DataBlock block;
    std::string error;
    // The uninstaller image copies the stub, so 1500 bytes of 0x5A are given. The pass-through
    // compressor keeps the stream readable at the offsets computed below.
    ASSERT_TRUE(lay_out_data_block(m, Bytes(1500, 0x5A), [](const Bytes& b) { return b; }, block, error)) << error;
    InstallHeader ih;
    // The install header follows the stream's first 4 bytes. memcpy avoids reading the struct in
    // place from a byte buffer that may not be aligned.
    std::memcpy(&ih, &block.stream[4], sizeof ih);
    ASSERT_GE(ih.uninstaller_patch, 0);
    // uninstaller_patch counts from base, the first byte after the header.
    const size_t base = 4 + (size_t)block.header_length;
    const size_t patch_at = base + (size_t)ih.uninstaller_patch;
    EXPECT_EQ(ih.uninstaller_patch_length, 4);  // no patches: the count alone
    // After a 4-byte field and the patch's uninstaller_patch_length bytes come the image's 4-byte
    // length and then the image.
    const size_t image_at = patch_at + 4 + (size_t)ih.uninstaller_patch_length;
    uint32_t image_length;
    std::memcpy(&image_length, &block.stream[image_at], 4);
    const uint8_t* image = &block.stream[image_at + 4];
    // The stored length must equal the total that the image's own first header gives.
    EXPECT_EQ(first_header_total_length(image), (int32_t)image_length);
    uint32_t flags;
    std::memcpy(&flags, image, 4);
    // Only FH_UNINSTALLER is set: the uninstaller's crc = false adds no CRC flag, and the
    // installer's silent does not carry over.
    EXPECT_EQ(flags, FH_UNINSTALLER);
    UninstallHeader inner;
    // The uninstall header starts 28 + 4 bytes into the image.
    std::memcpy(&inner, image + 28 + 4, sizeof inner);
    EXPECT_EQ(inner.uninstall_code, 1);
    EXPECT_EQ(inner.uninstall_entry_count, 3);
    EXPECT_EQ(inner.language_count, 2);
    EXPECT_EQ(inner.entry_count, 5);

    // Languages of its own replace the inherited ones; pages = [] drops the
    // confirmation page.
    std::string own = std::string(kWithUninstaller) +
                      "[[uninstaller.languages]]\nid = 1036\ncode_page = 1252\ntexts = { caption = \"Retrait\" }\n";
    // "code = \"remove\"" is 15 characters long. Replacing it adds a pages = [] line inside
    // [uninstaller].
    own.replace(own.find("code = \"remove\""), 15, "code = \"remove\"\npages = []");
    DataBlockModel m2 = loaded(own, files.dir.string());
    ASSERT_TRUE(m2.uninstaller_model);
    // One [[uninstaller.languages]] table replaces both inherited languages, not just the French
    // one.
    ASSERT_EQ(m2.uninstaller_model->languages.size(), 1u);
    const Language& only = m2.uninstaller_model->languages[0];
    EXPECT_EQ(only.lang_id, 1036);
    EXPECT_EQ(pool_string(*m2.uninstaller_model, only.strings[LS_CAPTION]), "Retrait");
    EXPECT_EQ(only.page_texts[UPT_CONFIRM_INTRO], REF_NONE);
    EXPECT_GE(only.page_texts[UPT_UNINSTALL], 0);
}

// The payload tree of the convenience tests, created in the order given.
void make_app(Files& files, bool reversed) {
    // Sizes of 1, 1024 and 1025 bytes round up to 1, 1 and 2 KB. This shows that rounding applies
    // to each file, not to the total.
    std::vector<std::pair<std::string, std::string>> tree = {
        {"app/one.bin", "1"}, {"app/doc/k.bin", std::string(1024, 'k')}, {"app/doc/big.bin", std::string(1025, 'b')}};
    // Created in reverse order, so if the folder listing follows creation order the model would
    // differ.
    if (reversed) std::reverse(tree.begin(), tree.end());
    std::filesystem::remove_all(files.dir / "app");
    for (const auto& f : tree) {
        std::filesystem::create_directories((files.dir / f.first).parent_path());
        files.write(f.first, f.second);
    }
    // one.bin: 2020-01-02 03:04:05.5 UTC; the others a day later.
    for (const auto& f : tree) {
        // 86400 seconds is one day. The 500000000 nanoseconds below give the half second.
        const long seconds = f.first == "app/one.bin" ? 1577934245 : 1577934245 + 86400;
        struct timespec times[2] = {{seconds, 500000000}, {seconds, 500000000}};
        // With flag 0 and an absolute path, utimensat sets the access and modification times of
        // the file itself.
        ASSERT_EQ(utimensat(AT_FDCWD, (files.dir / f.first).c_str(), times, 0), 0);
    }
}

TEST(Description, ConveniencesStoreFileTimesAndComputeSectionSizes) {
    // Labels: all starts at entry 0, two right after all's end, fixed after two's end, and empty
    // is a lone end.
    const char* toml = R"(script = '''
all:    create_directory "{install_dir}", true
        files "app"
        end
two:    file "app/one.bin", "first.bin"
        extract_file always, "big.bin", "app/doc/big.bin"
        end
fixed:  files "app/doc"
        end
empty:  end
'''
[[sections]]
name = "All"
code = "all"
[[sections]]
name = "Two"
code = "two"
[[sections]]
name = "Fixed"
code = "fixed"
size_kb = 99
[[sections]]
name = "Empty"
code = "empty"
[[languages]]
id = 1033
)";
    Files files("qm_description_conveniences");
    make_app(files, false);
    DataBlockModel m = loaded(toml, files.dir.string());
    ASSERT_EQ(m.sections.size(), 4u);
    // Sizes round each file up to whole KB: 1 + 1024 + 1025 bytes are 1 + 1 + 2 KB.
    EXPECT_EQ(m.sections[0].size_kb, 4);
    // two names one.bin (1 KB) and big.bin (2 KB), so 3 KB. fixed keeps its given 99 in place of a
    // computed size.
    EXPECT_EQ(m.sections[1].size_kb, 3);
    EXPECT_EQ(m.sections[2].size_kb, 99);
    EXPECT_EQ(m.sections[3].size_kb, 0);
    // create_directory plus four entries from files "app", so 5 before the end.
    EXPECT_EQ(m.sections[0].entry_count, 5);

    struct Expected {
        int32_t opcode;
        const char* name;
    };
    // Files at the folder's top come first. Then each subfolder gets a create_directory entry
    // followed by its files in name order, big.bin before k.bin, whatever the creation order.
    const Expected all[] = {{14, "\xF1"}, {21, "one.bin"}, {14, "\xF2\\doc"}, {21, "doc\\big.bin"}, {21, "doc\\k.bin"}};
    for (size_t i = 0; i < std::size(all); ++i) {
        const ScriptEntry& e = m.entries[i];
        EXPECT_EQ(e.opcode, all[i].opcode) << i;
        // A create_directory entry keeps its name in p0; a file entry keeps it in p1.
        EXPECT_EQ(pool_string(m, e.opcode == OP_CREATE_DIRECTORY ? e.p0 : e.p1), all[i].name) << i;
    }
    // p3 and p4 are the low and high halves of a time in 100-nanosecond steps. A day is
    // 864000000000 steps: 0xC9 added to the high half and 0x2A69C000 to the low half, taking
    // 0x4B104BC0 to 0x757A0BC0 and 0x01D5C119 to 0x01D5C1E2 below.
    EXPECT_EQ(m.entries[1].p3, (int32_t)0x4B104BC0);
    EXPECT_EQ(m.entries[1].p4, 0x01D5C119);
    EXPECT_EQ(m.entries[6].p3, (int32_t)0x4B104BC0);  // file "app/one.bin" too
    EXPECT_EQ(m.entries[3].p3, 0x757A0BC0);  // a day later
    EXPECT_EQ(m.entries[3].p4, 0x01D5C1E2);
    EXPECT_EQ(pool_string(m, m.entries[6].p1), "first.bin");
    // extract_file, unlike file and files, stores no time, so -1.
    EXPECT_EQ(m.entries[7].p3, -1);  // a plain extract_file stores no time
    // A file named twice is stored once.
    EXPECT_EQ(m.payloads.size(), 3u);

    // The same tree made in another order gives the same model.
    make_app(files, true);
    DataBlockModel again = loaded(toml, files.dir.string());
    ASSERT_EQ(again.entries.size(), m.entries.size());
    // The entries are compared byte for byte, and the pool and payloads too. Creation order must
    // change nothing in the model.
    EXPECT_EQ(std::memcmp(again.entries.data(), m.entries.data(), m.entries.size() * sizeof(ScriptEntry)), 0);
    EXPECT_EQ(again.pool.bytes(), m.pool.bytes());
    EXPECT_EQ(again.payloads, m.payloads);
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

TEST(Description, SubsectionMarkersMayLeaveOutTheirCode) {
    // Names that start with '-' mark where a group begins ("-Group") or ends ("-"), and may leave
    // out code. "!Item" has no '-' and needs it.
    const char* toml = R"(script = '''
core:   file "files/a.bin"
        end
'''
[[sections]]
name = "-Group"
[[sections]]
name = "!Item"
code = "core"
[[sections]]
name = "-!Bold group {var3}"
size_kb = 7
[[sections]]
name = "-"
[[sections]]
name = "-With code"
code = "core"
[[sections]]
name = "-"
[[languages]]
id = 1033
)";
    Files files("qm_description_markers");
    files.write("files/a.bin", std::string(1500, 'a'));
    DataBlockModel m = loaded(toml, files.dir.string());
    ASSERT_EQ(m.sections.size(), 6u);
    // Markers get code -1 and no entries. A 1500-byte file rounds up to 2 KB. The marker "-!Bold
    // group" keeps its given size_kb 7. "-With code" runs core like an ordinary section.
    const struct {
        int32_t code, entry_count, size_kb;
    } expected[] = {{-1, 0, 0}, {0, 1, 2}, {-1, 0, 7}, {-1, 0, 0}, {0, 1, 2}, {-1, 0, 0}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.sections[i].code, expected[i].code);
        EXPECT_EQ(m.sections[i].entry_count, expected[i].entry_count);
        EXPECT_EQ(m.sections[i].size_kb, expected[i].size_kb);
    }
    DataBlock block;
    std::string error;
    // Sections with code -1 must still be accepted by the writer.
    EXPECT_TRUE(lay_out_data_block(m, {}, [](const Bytes& b) { return b; }, block, error)) << error;
}

using test_text::entry_text;

// What the hover callback does for one value of $var0, followed from `start`
// through its jumps: the texts it sends to the description box, the pushes
// left on the stack at its end and the target of its call (0: none).
struct Hover {
    std::vector<std::string> sent;
    // Pushes minus pops along the path. 0 means the stack is left as it was found.
    int pushes = 0;
    int32_t called = 0;
    bool ended = false;
};

// Follows entries from `start` as if $var0 held `var0`. It records the texts of messages sent with
// number "12", the stack balance and the target of any call.
Hover follow_hover(const DataBlockModel& m, int32_t start, int var0) {
    Hover h;
    size_t at = (size_t)start;
    // 1000 steps is a bound, so a loop in the generated code ends the walk with ended still false.
    for (int steps = 0; steps < 1000 && at < m.entries.size(); ++steps) {
        const ScriptEntry& e = m.entries[at];
        int32_t target = 0;
        switch (e.opcode) {
            case OP_RETURN:
                h.ended = true;
                return h;
            case OP_STACK:
                h.pushes += e.p1 == STACK_PUSH ? 1 : -1;
                break;
            case OP_SEND_MESSAGE:
                if (pool_string(m, e.p2) == "12") h.sent.push_back(pool_string(m, e.p4));
                break;
            case OP_COMPARE_INT: {
                const int b = std::atoi(pool_string(m, e.p1).c_str());
                // compare_int reads its second operand from the pool as a number. It jumps to p2
                // when equal, p3 when $var0 is less and p4 when greater.
                target = var0 == b ? e.p2 : var0 < b ? e.p3 : e.p4;
                break;
            }
            case OP_JUMP:
                target = e.p0;
                break;
            case OP_CALL:
                h.called = e.p0;
                break;
        }
        // Targets are entry numbers counted from 1. 0, from a compare or any other entry, goes on
        // to the next entry.
        at = target > 0 ? (size_t)(target - 1) : at + 1;
    }
    return h;
}

TEST(Description, SectionDescriptionsMakeAHoverCallback) {
    // The script's labels have the names that a generated callback might
    // use; they must not meet.
    const std::string script = R"(script = '''
core:   end
done:   detail_output "{var0}"
section_1:
chain:  end
'''
)";
    // Four sections: a group start with a description; a section whose description has escaped
    // quotes, a placeholder, an é and a line break; one with no description; and a group end.
    const std::string sections = R"(
[[sections]]
name = "-Tools"
description = "All the tools"
[[sections]]
name = "!Editor"
code = "core"
description = "Edits \"files\" in {install_dir}, r\u00E9ellement\nSecond line"
[[sections]]
name = "Viewer"
code = "core"
[[sections]]
name = "-"
)";
    const std::string plain_sections = "[[sections]]\nname = \"Viewer\"\ncode = \"core\"\n";
    const std::string callback = "[callbacks]\non_mouse_over_section = \"done\"\n";
    // The code bytes that stand for $var0 and $var1 in pool strings.
    const std::string v0 = std::string(1, (char)SC_USER_VAR), v1 = std::string(1, (char)(SC_USER_VAR + 1));
    const std::string tools = "All the tools";
    const std::string editor = "Edits \"files\" in \xF1, r\xFF\xE9" "ellement\nSecond line";
    // Script entries: core's end is 0, done's detail_output is 1, and the shared end of section_1
    // and chain is 2.
    const int32_t start = 3;  // after the script's three entries
    // From entry 3 onward, targets count from 1. @11 is entry 10, @13 is entry 12 and @15 is entry
    // 14, the pop. $var0 = 0 sends Tools' text, 1 sends Editor's, and any other value falls
    // through to the empty text.
    const std::vector<std::string> shape = {
        "stack \"" + v1 + "\", 0, 0",
        "find_window $1, \"#32770\", \"\", \"\xDB\", \"0\"",
        "get_dialog_item $1, \"" + v1 + "\", \"" + std::to_string(IDC_SECTION_DESCRIPTION) + "\"",
        "compare_int \"" + v0 + "\", \"0\", @11, @0, @0",
        "compare_int \"" + v0 + "\", \"1\", @13, @0, @0",
        "send_message none, \"" + v1 + "\", \"12\", \"0\", \"\"",
        "jump @15",
        "send_message none, \"" + v1 + "\", \"12\", \"0\", \"" + tools + "\"",
        "jump @15",
        "send_message none, \"" + v1 + "\", \"12\", \"0\", \"" + editor + "\"",
        "jump @15",
        "stack $1, 1, 0",
    };
    struct Case {
        const char* what;
        bool described, own_callback;
    };
    const Case cases[] = {
        {"descriptions alone", true, false},
        {"descriptions and the description's own hover callback", true, true},
        {"no description", false, false},
        {"no description, the description's own hover callback", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataBlockModel m = loaded(script + (c.own_callback ? callback : "") +
                                  (c.described ? sections : plain_sections) + "[[languages]]\nid = 1033\n");
        if (!c.described) {
            // Nothing added: the hover callback is the description's own, or none.
            EXPECT_EQ(m.entries.size(), (size_t)start);
            // The description's own callback names done, entry 1.
            EXPECT_EQ(m.header.on_mouse_over_section, c.own_callback ? 1 : REF_NONE);
            continue;
        }
        EXPECT_EQ(m.header.on_mouse_over_section, start);
        std::vector<std::string> expected = shape;
        // The generated callback ends by calling done, at 1-based @2, before its own end.
        if (c.own_callback) expected.push_back("call @2");  // the script's "done"
        expected.push_back("end");
        std::vector<std::string> got;
        for (size_t i = (size_t)start; i < m.entries.size(); ++i) got.push_back(entry_text(m, m.entries[i]));
        EXPECT_EQ(got, expected);

        // Each section shows its own description, an undescribed one an
        // empty text; $var1 is pushed and popped on every path.
        const std::vector<std::string> shown[] = {{tools}, {editor}, {""}, {""}};
        for (int section = 0; section < 4; ++section) {
            Hover h = follow_hover(m, start, section);
            EXPECT_TRUE(h.ended) << section;
            EXPECT_EQ(h.sent, shown[section]) << section;
            EXPECT_EQ(h.pushes, 0) << section;
            EXPECT_EQ(h.called, c.own_callback ? 2 : 0) << section;
        }
        DataBlock block;
        std::string error;
        EXPECT_TRUE(lay_out_data_block(m, {}, [](const Bytes& b) { return b; }, block, error)) << error;
    }
}

TEST(Description, EachLanguageMayHaveItsOwnLicense) {
    Files files("qm_description_licenses");
    files.write("license.txt", "Plain licence \xC3\xA9");
    // A UTF-8 byte order mark before rich text, with a ç that becomes 0xE7.
    files.write("fr.rtf", "\xEF\xBB\xBF{\\rtf1 Fran\xC3\xA7" "ais}");
    // Same bytes as license.txt under another name, so it shares that file's pool string.
    files.write("same.txt", "Plain licence \xC3\xA9");
    const char* toml = R"(script = '''
end
'''
[installer]
pages = ["license", "directory"]
license_file = "license.txt"
[[languages]]
id = 1033
[[languages]]
id = 1036
license_file = "fr.rtf"
[[languages]]
id = 3084
license_file = "fr.rtf"
[[languages]]
id = 2057
license_file = "license.txt"
[[languages]]
id = 3081
license_file = "same.txt"
)";
    DataBlockModel m = loaded(toml, files.dir.string());
    ASSERT_EQ(m.languages.size(), 5u);
    const int32_t en = m.languages[0].page_texts[PT_LICENSE_TEXT];
    const int32_t fr = m.languages[1].page_texts[PT_LICENSE_TEXT];
    EXPECT_EQ(pool_string(m, en), "Plain licence \xE9");
    // The byte order mark is gone, so the stub sees rich text.
    EXPECT_EQ(pool_string(m, fr), "{\\rtf1 Fran\xE7" "ais}");
    // One stored string per file and code page (and per content).
    EXPECT_EQ(m.languages[2].page_texts[PT_LICENSE_TEXT], fr);
    EXPECT_EQ(m.languages[3].page_texts[PT_LICENSE_TEXT], en);
    // 3081's same.txt has license.txt's content, so it shares the English offset too.
    EXPECT_EQ(m.languages[4].page_texts[PT_LICENSE_TEXT], en);

    // Without the installer's license, every language lacking its own is
    // reported at its table, all of them.
    const std::string installer_license = "license_file = \"license.txt\"\n";
    std::string without = toml;
    without.erase(without.find(installer_license), installer_license.size());
    std::vector<Diagnostic> errors;
    DataBlockModel failed;
    EXPECT_FALSE(load_description(without, "d.toml", files.dir.string(), failed, errors));
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_EQ(errors[0].text(), "d.toml:6: language 1033 has no license: the license page needs license_file = "
                                "\"file\" in [installer] or in the language's table");
    without += "[[languages]]\nid = 2060\n";
    errors.clear();
    EXPECT_FALSE(load_description(without, "d.toml", files.dir.string(), failed, errors));
    ASSERT_EQ(errors.size(), 2u) << joined(errors);
    EXPECT_EQ(errors[1].text().substr(0, 40), "d.toml:20: language 2060 has no license:");

    // Without the license page, no license is needed and none is stored.
    std::string no_page = without;
    // "\"license\", " is 11 characters. Removing it leaves only the directory page.
    no_page.replace(no_page.find("\"license\", "), 11, "");
    DataBlockModel unlicensed = loaded(no_page, files.dir.string());
    for (const Language& lang : unlicensed.languages) EXPECT_EQ(lang.page_texts[PT_LICENSE_TEXT], REF_NONE);
}

TEST(Description, TheInstallTypeLabelOnlyWithInstallTypes) {
    // Every role except components_type_label. substr below drops the trailing ", ".
    std::string every_role;  // a language without built-in texts gives them all
    for (const std::string& role : language_text_roles())
        if (role != "components_type_label") every_role += role + " = \"x\", ";
    struct Case {
        const char* installer;
        std::string language;
        const char* label;  // nullptr: none stored
    };
    // The label is stored only when install types exist or a language gives it. Language 1049 has
    // no built-in texts, so it must give every other role.
    const Case cases[] = {
        {"", "id = 1033", nullptr},
        {"install_types = []", "id = 1036", nullptr},
        {"install_types = [\"Full\"]", "id = 1033", "Type of installation:"},
        {"", "id = 1033\ntexts = { components_type_label = \"Kind:\" }", "Kind:"},
        {"install_types = [\"Full\"]", "id = 1033\ntexts = { components_type_label = \"Kind:\" }", "Kind:"},
        // Not needed where it would not be shown.
        {"", "id = 1049\ntexts = { " + every_role.substr(0, every_role.size() - 2) + " }", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installer) + " / " + c.language.substr(0, 40));
        DataBlockModel m = loaded(std::string("script = '''\nend\n'''\n[installer]\npages = [\"components\"]\n") +
                                  c.installer + "\n[[languages]]\n" + c.language + "\n");
        ASSERT_EQ(m.languages.size(), 1u);
        const int32_t label = m.languages[0].page_texts[PT_COMPONENTS_TYPE_LABEL];
        if (c.label) EXPECT_EQ(pool_string(m, label), c.label);
        else EXPECT_EQ(label, REF_NONE);
        // The tree label is needed on the components page in every case.
        EXPECT_GE(m.languages[0].page_texts[PT_COMPONENTS_TREE_LABEL], 0);
    }
    // With install types, a language without built-in texts must still give it.
    std::vector<Diagnostic> errors;
    DataBlockModel m;
    EXPECT_FALSE(load_description("script = '''\nend\n'''\n[installer]\ninstall_types = [\"Full\"]\n[[languages]]\n"
                                  "id = 1049\ntexts = { " + every_role.substr(0, every_role.size() - 2) + " }\n",
                                  "d.toml", "", m, errors));
    ASSERT_EQ(errors.size(), 1u);
    // With an install type, the label becomes required, so 1049's texts are reported as lacking
    // it.
    EXPECT_EQ(errors[0].text(), "d.toml:6: language 1049 has no built-in texts; its texts lack components_type_label");
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// core's entries 0 to 3 end with write_uninstaller and end, so the hidden section's code starts at
// entry 4. Core gets 2 KB from a.bin and Extra gives 10 KB.
const char* const kRegistrations = R"(script = '''
core:   create_directory "{install_dir}", true
        extract_file always, "a.bin", "files/a.bin"
        write_uninstaller "uninstall.exe"
        end
'''

[[sections]]
name = "Core"
code = "core"

[[sections]]
name = "Extra"
code = "core"
size_kb = 10

[[registry]]
root = "HKLM"
key = 'Software\Quillmar Example'
name = "InstallDir"
data = '{install_dir}'

[[registry]]
root = "HKEY_CURRENT_USER"
key = 'Software\Quillmar Example\Settings'
type = "expand_string"
data = '%TEMP%\qm'
remove = "key"

[[registry]]
root = "HKCU"
key = 'Software\Quillmar Example'
name = "Runs"
type = "dword"
data = -1
remove = "none"

[[registry]]
root = "HKLM"
key = 'Software\Quillmar Example'
name = "Blob"
type = "binary"
data = "01 02ff  7F"

[[ini]]
file = '{install_dir}\app.ini'
section = "Main"
entry = "Path"
value = '{install_dir}'

[[ini]]
file = '{windows}\shared.ini'
section = "Apps"
entry = "Example"
remove = false

[[shortcuts]]
path = '{programs}\Quillmar Example\App.lnk'
target = '{install_dir}\app.exe'
arguments = "--start"
icon = '{install_dir}\app.ico'
icon_index = 2
show = "maximized"
hotkey = "Ctrl+Alt+Q"

[[shortcuts]]
path = '{desktop}\App.lnk'
target = '{install_dir}\app.exe'
working_dir = '{install_dir}\bin'

[uninstall_entry]
key = "Quillmar Example"
display_name = "Quillmar Example {var1}"
display_version = "1.2"
publisher = "Quillmar"

[[languages]]
id = 1033

[uninstaller]
code = "remove"
script = '''
remove: delete_file "{install_dir}\app.exe"
        end
'''
)";

// Text of each entry from index `from` on, for comparing whole generated sequences.
std::vector<std::string> entry_texts(const DataBlockModel& m, size_t from) {
    std::vector<std::string> texts;
    for (size_t i = from; i < m.entries.size(); ++i) texts.push_back(entry_text(m, m.entries[i]));
    return texts;
}

TEST(Registration, TheInstallerWritesFromAHiddenSectionAndTheUninstallerRemovesAfterItsCode) {
    Files files("qm_description_registrations");
    // 1500 bytes round up to 2 KB, which counts toward EstimatedSize below.
    files.write("files/a.bin", std::string(1500, 'a'));  // 2 KB
    DataBlockModel m = loaded(kRegistrations, files.dir.string());

    // The description's sections come first; the hidden one runs last, whatever is chosen.
    ASSERT_EQ(m.sections.size(), 3u);
    EXPECT_EQ(m.header.section_count, 3);
    const SectionRecord& hidden = m.sections[2];
    EXPECT_EQ(hidden.name, REF_NONE);
    // The hidden section has no name and is selected and read-only, so it always runs.
    EXPECT_EQ(hidden.flags, SECTION_SELECTED | SECTION_READ_ONLY);
    EXPECT_EQ(hidden.code, 4);
    EXPECT_EQ(hidden.size_kb, 0);
    const std::string list = "\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmar Example\"";
    // The last number of write_registry is 1 for string, 0 for expand_string, 2 for dword and 3
    // for binary. A shortcut's last value packs the hotkey into the high 16 bits, show into bits
    // 8-15 and the icon into the low byte. 256 is show 1 with no icon or hotkey. EstimatedSize 12
    // is Core's 2 KB plus Extra's 10 KB.
    const std::vector<std::string> installed = {
        "write_registry -2147483646, \"Software\\Quillmar Example\", \"InstallDir\", \"\xF1\", 1",
        "write_registry -2147483647, \"Software\\Quillmar Example\\Settings\", \"\", \"%TEMP%\\qm\", 0",
        "write_registry -2147483647, \"Software\\Quillmar Example\", \"Runs\", \"-1\", 2",
        "write_registry -2147483646, \"Software\\Quillmar Example\", \"Blob\", 0, 3",
        "write_ini \"Main\", \"Path\", \"\xF1\", \"\xF1\\app.ini\"",
        "write_ini \"Apps\", \"Example\", \"\", \"\xFC\\shared.ini\"",
        "create_directory \"\xF1\", 1",  // the working folder, as OutputDir
        "create_directory \"\xF6\\Quillmar Example\", 0",
        // icon 2, maximized (3), Ctrl+Alt (6) and Q (0x51)
        "create_shortcut \"\xF6\\Quillmar Example\\App.lnk\", \"\xF1\\app.exe\", \"--start\", \"\xF1\\app.ico\", " +
            std::to_string(0x06510302),
        "create_directory \"\xF1\\bin\", 1",
        "create_directory \"\xF8\", 0",
        "create_shortcut \"\xF8\\App.lnk\", \"\xF1\\app.exe\", none, none, 256",
        "write_registry -2147483646, " + list + ", \"DisplayName\", \"Quillmar Example \xDD\", 1",
        "write_registry -2147483646, " + list + ", \"DisplayVersion\", \"1.2\", 1",
        "write_registry -2147483646, " + list + ", \"Publisher\", \"Quillmar\", 1",
        "write_registry -2147483646, " + list + ", \"InstallLocation\", \"\xF1\", 1",
        "write_registry -2147483646, " + list + ", \"UninstallString\", \"\"\xF1\\uninstall.exe\"\", 1",
        "write_registry -2147483646, " + list + ", \"EstimatedSize\", \"12\", 2",  // 2 KB + 10 KB
        "write_registry -2147483646, " + list + ", \"NoModify\", \"1\", 2",
        "write_registry -2147483646, " + list + ", \"NoRepair\", \"1\", 2",
        "end",
    };
    EXPECT_EQ(entry_texts(m, 4), installed);
    // The end is not counted.
    EXPECT_EQ(hidden.entry_count, (int32_t)installed.size() - 1);
    // The binary data is a payload of its own, named by the entry.
    ASSERT_EQ(m.block_references.size(), 2u);
    EXPECT_EQ(m.block_references[1].entry, 7u);
    EXPECT_EQ(m.block_references[1].parameter, 3);
    // Entry 7 is the Blob write. Its data parameter 3 points at a payload parsed from "01 02ff
    // 7F": pairs may stand together or apart, in either case.
    EXPECT_EQ(m.payloads[m.block_references[1].payload], (Bytes{0x01, 0x02, 0xFF, 0x7F}));

    // The uninstaller calls its own code, then removes: shortcuts (and the
    // program folder of the Start menu, never the desktop), the INI entry
    // that asks for it, the registry values and keys, the entry in the list.
    ASSERT_TRUE(m.uninstaller_model);
    const DataBlockModel& un = *m.uninstaller_model;
    // Removal leaves out what asks to be kept: Runs (remove = "none") and the INI entry with
    // remove = false. Settings is removed as a whole key. The desktop shortcut's folder is never
    // removed.
    const std::vector<std::string> removed = {
        "call @1",
        "delete_file \"\xF6\\Quillmar Example\\App.lnk\", 0",
        "remove_directory \"\xF6\\Quillmar Example\", 0",
        "delete_file \"\xF8\\App.lnk\", 0",
        "write_ini \"Main\", \"Path\", none, \"\xF1\\app.ini\"",
        "delete_registry -2147483646, \"Software\\Quillmar Example\", \"InstallDir\", 0",
        "delete_registry -2147483647, \"Software\\Quillmar Example\\Settings\", none, 0",
        "delete_registry -2147483646, \"Software\\Quillmar Example\", \"Blob\", 0",
        "delete_registry -2147483646, " + list + ", none, 0",
        "end",
    };
    // The uninstaller's own remove code fills entries 0 and 1, so generated removal starts at 2,
    // and "call @1" runs remove first.
    EXPECT_EQ(entry_texts(un, 2), removed);
    EXPECT_EQ(un.uninstall_header.uninstall_code, 2);
    EXPECT_EQ(un.uninstall_header.uninstall_entry_count, (int32_t)removed.size() - 1);
    EXPECT_EQ(entry_text(un, un.entries[0]), "delete_file \"\xF1\\app.exe\", 0");

    DataBlock block;
    std::string error;
    // The writer lays it out (the uninstaller needs a stub to copy).
    EXPECT_TRUE(lay_out_data_block(m, Bytes(1024, 0x5A), [](const Bytes& b) { return b; }, block, error)) << error;
}

TEST(Registration, NothingToRemoveLeavesTheUninstallerAsWritten) {
    // Only what the uninstaller keeps, and no [uninstaller]: allowed.
    DataBlockModel m = loaded("script = '''\nend\n'''\n"
                              "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\{var0}'\ndata = \"x\"\nremove = \"none\"\n"
                              "[[ini]]\nfile = 'a.ini'\nsection = \"S\"\nentry = \"{var2}\"\nremove = false\n"
                              "[[shortcuts]]\npath = '{desktop}\\A.lnk'\ntarget = \"a.exe\"\nremove = false\n"
                              "[[languages]]\nid = 1033\n");
    EXPECT_FALSE(m.uninstaller_model);
    // With no [[sections]], the hidden section is the only one, and its code starts after the
    // script's end at entry 0.
    ASSERT_EQ(m.sections.size(), 1u);
    // A registry value with no name and no type is stored with an empty name and type 1.
    EXPECT_EQ(entry_texts(m, 1), (std::vector<std::string>{
                                     "write_registry -2147483647, \"Software\\\xDC\", \"\", \"x\", 1",
                                     "write_ini \"S\", \"\xDE\", \"\", \"a.ini\"",
                                     "create_directory \"\xF1\", 1",
                                     "create_directory \"\xF8\", 0",
                                     "create_shortcut \"\xF8\\A.lnk\", \"a.exe\", none, none, 256",
                                     "end",
                                 }));
}

TEST(Registration, TheUninstallCommandFollowsWriteUninstaller) {
    struct Case {
        const char* script;    // the installer's code before its end
        const char* command;   // uninstall_command given, or null
        const char* expected;  // UninstallString as stored, or the start of the error
    };
    // A relative name goes under {install_dir} and the result is quoted. Absolute and UNC paths
    // are kept as written, and naming the same file twice is allowed. A given uninstall_command is
    // stored as written, unquoted. An expected text starting with "d." is an error.
    const Case cases[] = {
        {"write_uninstaller \"uninstall.exe\"", nullptr, "\"\xF1\\uninstall.exe\""},
        {"write_uninstaller \"bin\\un.exe\"", nullptr, "\"\xF1\\bin\\un.exe\""},
        {"write_uninstaller \"{program_files}\\Ex\\un.exe\"", nullptr, "\"\xF5\\Ex\\un.exe\""},
        {"write_uninstaller \"{install_dir}\\un.exe\"", nullptr, "\"\xF1\\un.exe\""},
        {"write_uninstaller \"C:\\Tools\\un.exe\"", nullptr, "\"C:\\Tools\\un.exe\""},
        {"write_uninstaller \"\\\\server\\share\\un.exe\"", nullptr, "\"\\\\server\\share\\un.exe\""},
        {"write_uninstaller \"u.exe\"\n write_uninstaller \"u.exe\"", nullptr, "\"\xF1\\u.exe\""},
        {"write_uninstaller \"{var0}\\un.exe\"", "{install_dir}\\un.exe /S", "\xF1\\un.exe /S"},
        {"write_uninstaller \"{var0}\\un.exe\"", nullptr,
         "d.toml:7: [uninstall_entry] needs uninstall_command: the name in write_uninstaller holds a variable"},
        {"write_uninstaller \"{output_dir}\\un.exe\"", nullptr,
         "d.toml:7: [uninstall_entry] needs uninstall_command: the name in write_uninstaller holds a variable"},
        {"write_uninstaller \"a.exe\"\n write_uninstaller \"b.exe\"", nullptr,
         "d.toml:8: [uninstall_entry] needs uninstall_command: the script writes its uninstaller under more than one"},
        {"copy_string $var0, \"\"", nullptr,
         "d.toml:7: [uninstall_entry] needs uninstall_command: the script writes no uninstaller"},
    };
    for (const Case& c : cases) {
        std::string toml = std::string("script = '''\n ") + c.script + "\n end\n'''\n" +
                           "[[languages]]\nid = 1033\n"
                           "[uninstall_entry]\nkey = \"Ex\"\ndisplay_name = \"Ex\"\n" +
                           (c.command ? std::string("uninstall_command = '") + c.command + "'\n" : std::string()) +
                           "[uninstaller]\ncode = \"r\"\nscript = '''\nr: end\n'''\n";
        DataBlockModel m;
        std::vector<Diagnostic> errors;
        const bool ok = load_description(toml, "d.toml", "", m, errors);
        if (std::string(c.expected).compare(0, 2, "d.") == 0) {
            ASSERT_FALSE(ok) << toml;
            EXPECT_EQ(errors[0].text().compare(0, std::string(c.expected).size(), c.expected), 0) << errors[0].text();
            continue;
        }
        ASSERT_TRUE(ok) << toml << joined(errors);
        std::string written;
        for (const ScriptEntry& e : m.entries)
            if (e.opcode == OP_WRITE_REGISTRY && pool_string(m, e.p2) == "UninstallString") written = pool_string(m, e.p3);
        EXPECT_EQ(written, c.expected) << c.script;
    }
}

TEST(Registration, APluginLibraryIsStoredOncePerDataBlock) {
    Files files("qm_description_plugin");
    files.write("files/ui.dll", "MZ");
    DataBlockModel m = loaded("script = '''\n"
                              "init: plugin \"files/ui.dll\", \"start\"\n"
                              "      end\n"
                              "core: plugin \"files/ui.dll\", \"ask\", \"a\"\n"
                              "      write_uninstaller \"un.exe\"\n"
                              "      end\n'''\n"
                              "[callbacks]\non_init = \"init\"\n"
                              "[[sections]]\nname = \"Core\"\ncode = \"core\"\n"
                              "[[languages]]\nid = 1033\n"
                              "[uninstaller]\ncode = \"r\"\nscript = '''\nr: plugin \"files/ui.dll\", \"bye\"\n   end\n'''\n",
                              files.dir.string());
    // One stored DLL for the installer, though init and core each name it. The uninstaller model
    // keeps its own copy.
    ASSERT_EQ(m.payloads.size(), 1u);
    EXPECT_EQ(m.payloads[0], (Bytes{'M', 'Z'}));
    ASSERT_EQ(m.block_references.size(), 2u);
    EXPECT_EQ(m.block_references[0].payload, m.block_references[1].payload);
    ASSERT_TRUE(m.uninstaller_model);
    EXPECT_EQ(m.uninstaller_model->payloads.size(), 1u);
    EXPECT_EQ(m.uninstaller_model->entries[0].opcode, OP_COMPARE_STRING);  // the label marks the expansion
    EXPECT_EQ(m.uninstaller_model->uninstall_header.uninstall_code, 0);
}

TEST(Registration, HotkeyTexts) {
    struct Case {
        const char* text;
        int hotkey;           // -1: refused
        const char* message;  // the end of the message when refused
    };
    // The high byte holds modifiers: Shift 1, Ctrl 2, Alt 4, Ext 8. So Ctrl+Shift+Ext is 0x0B. The
    // low byte holds the key: 'Q' is 0x51, '9' is 0x39, F1 is 0x70 and F24 is 0x87. Names are
    // matched without regard to case.
    const Case cases[] = {
        {"Ctrl+Alt+Q", 0x0651, ""},
        {"shift+f5", 0x0174, ""},
        {"F24", 0x0087, ""},
        {"F1", 0x0070, ""},
        {"Alt + Home", 0x0424, ""},
        {"Ctrl+Shift+Ext+NumPad7", 0x0B67, ""},
        {"control+9", 0x0239, ""},
        {"CTRL+space", 0x0220, ""},
        {"Ctrl+Delete", 0x022E, ""},
        {"", -1, "no key given"},
        {"Ctrl+", -1, "a key is missing after '+'"},
        {"+A", -1, "a modifier is missing before '+'"},
        {"Ctrl++A", -1, "a modifier is missing before '+'"},
        {"Alt", -1, "a key is missing after the modifier 'Alt'"},
        {"Ctrl+ctrl+A", -1, "'ctrl' is given twice"},
        {"Hyper+A", -1, "'Hyper' is not a modifier (Shift, Ctrl, Alt or Ext)"},
        {"A+Ctrl", -1, "'A' is not a modifier (Shift, Ctrl, Alt or Ext)"},
        {"Ctrl+QQ", -1, "'QQ' is not a key"},
        {"F0", -1, "'F0' is not a key"},
        {"F25", -1, "'F25' is not a key"},
        {"F01", -1, "'F01' is not a key"},
        {"Ctrl+\xC3\xA9", -1, "is not a key"},
    };
    for (const Case& c : cases) {
        uint16_t hotkey = 0xFFFF;
        std::string message;
        const bool ok = parse_hotkey(c.text, hotkey, message);
        EXPECT_EQ(ok, c.hotkey >= 0) << c.text;
        if (ok) {
            EXPECT_EQ(hotkey, c.hotkey) << c.text;
        } else {
            // 9 is the length of the opening `hotkey "` plus the closing quote, so every message
            // starts by quoting the whole text.
            EXPECT_EQ(message.compare(0, 9 + std::strlen(c.text), "hotkey \"" + std::string(c.text) + "\""), 0) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(Registration, ErrorsAtTheirLines) {
#define S "script = '''\nend\n'''\n"
#define L "[[languages]]\nid = 1033\n"
#define U "[uninstaller]\ncode = \"r\"\nscript = '''\nr: end\n'''\n"
#define REG "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\Ex'\n"
#define LNK "[[shortcuts]]\ntarget = \"a.exe\"\n"
    struct Case {
        const char* toml;
        const char* error;
    };
    const Case cases[] = {
        // Removal without an uninstaller.
        {S L REG, "d.toml:6: [[registry]] with remove = \"value\" needs an [uninstaller] table"},
        {S L REG "remove = \"key\"\n", "d.toml:6: [[registry]] with remove = \"key\" needs an [uninstaller] table"},
        {S L "[[ini]]\nfile = \"a.ini\"\nsection = \"S\"\nentry = \"E\"\n",
         "d.toml:6: [[ini]] with remove = true needs an [uninstaller] table"},
        {S L LNK "path = '{desktop}\\A.lnk'\n", "d.toml:6: [[shortcuts]] with remove = true needs an [uninstaller] table"},
        {S L "[uninstall_entry]\nkey = \"Ex\"\ndisplay_name = \"Ex\"\nuninstall_command = \"u.exe\"\n",
         "d.toml:6: [uninstall_entry] needs an [uninstaller] table"},
        // Keys and values.
        {S L U REG "valu = 1\n", "d.toml:14: unknown setting 'valu' in [[registry]]"},
        {S L U "[[registry]]\nroot = \"HKXX\"\nkey = 'a'\n", "d.toml:12: root must be a registry root"},
        {S L U "[[registry]]\nkey = 'a'\n", "d.toml:11: [[registry]] needs root"},
        {S L U "[[registry]]\nroot = \"HKCU\"\n", "d.toml:11: [[registry]] needs key"},
        {S L U "[[registry]]\nroot = \"HKCU\"\nkey = '\\\\'\n", "d.toml:13: key must name a key below the root"},
        {S L U REG "key2 = 1\n", "d.toml:14: unknown setting 'key2'"},
        {S L U REG "type = \"qword\"\n", "d.toml:14: type must be \"string\", \"expand_string\", \"dword\" or \"binary\""},
        {S L U REG "remove = \"all\"\n", "d.toml:14: remove must be \"value\", \"key\" or \"none\""},
        {S L U REG "type = \"dword\"\ndata = \"1\"\n", "d.toml:15: data of a dword must be an integer"},
        {S L U REG "type = \"dword\"\ndata = 4294967296\n", "d.toml:15: data of a dword must be from -2147483648 to 4294967295"},
        {S L U REG "type = \"dword\"\n", "d.toml:11: a dword [[registry]] value needs its data"},
        {S L U REG "type = \"binary\"\ndata = \"0g\"\n", "d.toml:15: data of a binary value must be hexadecimal bytes"},
        {S L U REG "type = \"binary\"\ndata = \"012\"\n", "d.toml:15: data of a binary value must be hexadecimal bytes"},
        {S L U REG "type = \"binary\"\ndata = \"0 12\"\n", "d.toml:15: data of a binary value must be hexadecimal bytes"},
        {S L U REG "type = \"binary\"\ndata = 5\n", "d.toml:15: a binary [[registry]] value needs its data as hexadecimal"},
        {S L U REG "data = 5\n", "d.toml:14: data must be a string"},
        {S L U REG "name = \"{var3}\"\n", "d.toml:14: name of [[registry]] names a placeholder that the uninstaller does not share"},
        {S L U "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\{exe_dir}'\nremove = \"key\"\n",
         "d.toml:13: key of [[registry]] names a placeholder that the uninstaller does not share"},
        {S L U REG "data = \"{nothing}\"\n", "d.toml:14: data, character 1: unknown placeholder {nothing}"},
        {S L U "[[ini]]\nfile = \"a.ini\"\nsection = \"S\"\n", "d.toml:11: [[ini]] needs entry"},
        {S L U "[[ini]]\nfile = \"a.ini\"\nsection = \"S\"\nentry = \"E\"\nremove = \"yes\"\n",
         "d.toml:15: remove must be true or false"},
        {S L U "[[ini]]\nfile = '{output_dir}\\a.ini'\nsection = \"S\"\nentry = \"E\"\n",
         "d.toml:12: file of [[ini]] names a placeholder that the uninstaller does not share"},
        {S L U LNK "path = '{desktop}\\A.exe'\n", "d.toml:13: path must be the full path of the shortcut file, ending in .lnk"},
        {S L U LNK "path = 'A.lnk'\n", "d.toml:13: path must be the full path of the shortcut file"},
        {S L U LNK "path = '{desktop}\\A.lnk'\nhotkey = \"Ctrl+\"\n", "d.toml:14: hotkey \"Ctrl+\": a key is missing after '+'"},
        {S L U LNK "path = '{desktop}\\A.lnk'\nhotkey = 81\n", "d.toml:14: hotkey must be a string"},
        {S L U LNK "path = '{desktop}\\A.lnk'\nicon_index = 256\n", "d.toml:14: icon_index must be from 0 to 255"},
        {S L U LNK "path = '{desktop}\\A.lnk'\nshow = \"hidden\"\n", "d.toml:14: show must be \"normal\", \"maximized\" or \"minimized\""},
        {S L U "[[shortcuts]]\npath = '{desktop}\\A.lnk'\n", "d.toml:11: [[shortcuts]] needs target"},
        {S L U "[uninstall_entry]\nkey = \"Ex\"\nuninstall_command = \"u\"\n", "d.toml:11: [uninstall_entry] needs display_name"},
        {S L U "[uninstall_entry]\nkey = 'A\\B'\ndisplay_name = \"x\"\nuninstall_command = \"u\"\n",
         "d.toml:12: key must be a plain name"},
        {S L U "[uninstall_entry]\nkey = \"{var0}\"\ndisplay_name = \"x\"\nuninstall_command = \"u\"\n",
         "d.toml:12: key of [uninstall_entry] names a placeholder"},
        {S L U "[uninstall_entry]\nkey = \" \"\ndisplay_name = \"x\"\nuninstall_command = \"u\"\n",
         "d.toml:12: key must be a plain name"},
        {S L U "[uninstall_entry]\nkey = \"Ex\"\ndisplay_name = \"x\"\nuninstall_command = \"u\"\nestimated_size_kb = -1\n",
         "d.toml:15: estimated_size_kb must be from 0 to 2147483647"},
        {S L U "[uninstall_entry]\nkey = \"Ex\"\ndisplay_name = \"x\"\nuninstall_command = \"u\"\nhelp = \"x\"\n",
         "d.toml:15: unknown setting 'help' in [uninstall_entry]"},
        {"registry = 3\n" S L U, "d.toml:1: registry must be a list of tables ([[registry]])"},
        {"uninstall_entry = 3\n" S L U, "d.toml:1: uninstall_entry must be a table"},
        {"ini = [1]\n" S L U, "d.toml:1: each [[ini]] must be a table"},
    };
#undef S
#undef L
#undef U
#undef REG
#undef LNK
    for (const Case& c : cases) {
        DataBlockModel m;
        std::vector<Diagnostic> errors;
        EXPECT_FALSE(load_description(c.toml, "d.toml", "", m, errors)) << c.toml;
        ASSERT_FALSE(errors.empty()) << c.toml;
        EXPECT_EQ(errors[0].text().compare(0, std::string(c.error).size(), c.error), 0) << errors[0].text();
        // Registrations are checked before any entry is added, so a failure leaves no entries at
        // all.
        EXPECT_TRUE(m.entries.empty());
    }
    // A binary value longer than write_registry writes.
    std::string hex;
    for (int i = 0; i < 1025; ++i) hex += "ab";
    DataBlockModel m;
    std::vector<Diagnostic> errors;
    EXPECT_FALSE(load_description("script = '''\nend\n'''\n[[languages]]\nid = 1033\n"
                                  "[[registry]]\nroot = \"HKCU\"\nkey = 'a'\nremove = \"none\"\ntype = \"binary\"\n"
                                  "data = \"" + hex + "\"\n",
                                  "d.toml", "", m, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].text(), "d.toml:11: data of a binary value holds 1025 bytes; at most 1024 are written");
}

}  // namespace
}  // namespace quillmar
