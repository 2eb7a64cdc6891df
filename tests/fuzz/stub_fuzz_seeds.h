// Seed installers of the stub fuzzer: installer descriptions whose scripts
// use most instruction families, so that mutations start from entries with
// sound parameters of every kind (strings, VarSlots, jump values, handles,
// payload blocks, section indices). Payload names are files that the fuzzer
// writes into its scratch folder before it builds the seeds.
#pragma once

namespace stub_fuzz {

// Sections with code, every callback, flow, integers, strings, the stack,
// files and handles, INI files, registry reads and writes, windows.
inline const char* seed_full() {
    // One script text serves every label named below: each callback and each section's code field
    // names a label in it, and each segment ends with end. The local labels 1: and 2: repeat
    // across segments, and each 1f or 1b finds the nearest one. Unmutated, 7 mul 3 gives 21, so
    // compare_int takes 1f and the abort is skipped. Both branches of the message box stay
    // reachable, because the guard picks its answer from the seeded generator. The extra segment
    // gathers the calls that the guard refuses, a division by zero and a negative copy start.
    return R"TOML(
script = '''
init:   copy_string $var0, "{install_dir}\sub"
        create_directory "{var0}", true
        int_operation $var1, 7, 3, mul
        format_int $var2, "%08X", $var1
        compare_int $var1, 21, 1f, 2f, 2f
1:      string_length $var3, "{var2}"
        stack "{var3}", push
        stack $var4, pop
        end
2:      abort "not 21"
        end
core:   create_directory "{install_dir}", true
        file "a.txt"
        file "b.bin", "copy.bin", if_newer
        file_open "{install_dir}\log.txt", write, CREATE_ALWAYS, $var5
        file_write $var5, "line {var1}"
        file_seek $var5, 0, FILE_BEGIN, $var6
        file_close $var5
        file_open "{install_dir}\log.txt", read, OPEN_EXISTING, $var5
        file_read $var5, $var7, 100
        file_close $var5
        find_first "{install_dir}\*", $var8, $var9
1:      find_next $var8, $var9
        if_error 2f, 1b
2:      find_close $var9
        write_ini "Paths", "Home", "{install_dir}", "{install_dir}\a.ini"
        read_ini $var10, "Paths", "Home", "{install_dir}\a.ini"
        compare_string "{var10}", "{install_dir}", next, 3f
        get_full_path $var11, "{install_dir}\..\x", long
        get_file_time "{install_dir}\a.txt", $var12, $var13
        get_file_version "{exe_dir}\image.exe", $var12, $var13
        set_file_attributes "{install_dir}\a.txt", READONLY
        set_file_attributes "{install_dir}\a.txt", NORMAL
        rename "{install_dir}\a.txt", "{install_dir}\c.txt"
        delete_file "{install_dir}\c.txt"
        delete_file "{install_dir}\copy.bin", 1
        get_temp_file_name $var14
        search_path $var15, "a.txt"
3:      read_environment $var16, "%TEMP%", expand
        read_environment $var16, "PATH", variable
        write_registry HKCU, "Software\QuillmarFuzz", "v", "{var1}", string
        read_registry $var17, HKCU, "Software\QuillmarFuzz", "v", string
        enum_registry $var18, HKCU, "Software", 0, keys
        delete_registry HKCU, "Software\QuillmarFuzz", "v"
        call sub
        detail_output "done {var1}"
        end
sub:    int_operation $var1, $var1, 5, mod
        compare_uint $var1, 1, next, next, 1f
        section 0, get_name, $var19
        section 1, set_flags, 0x80000001
1:      message_box MB_YESNO|MB_ICONQUESTION, "Go on with {var1}?", IDNO, 2f
        call sub2
2:      end
sub2:   if_file_exists "{install_dir}\log.txt", 1f, next
        set_reboot_flag 1
1:      if_reboot_flag next, next
        remove_directory "{install_dir}\sub", true
        find_window $var3, "#32770", ""
        if_window 0, next, next
        get_dialog_item $var3, 0, 1
        create_font $var3, "Arial", 12, 700, italic
        sleep 1
        end
extra:  copy_string $var2, "abcdef", 3, -2
        int_operation $var2, $var2, 0, div
        execute "notepad.exe", true, $var3
        shell_execute "open", "readme.txt"
        call_library "{install_dir}\x.dll", "f"
        create_shortcut "{install_dir}\a.lnk", "{install_dir}\a.txt"
        copy_files "{install_dir}\a.txt", "{install_dir}\d.txt"
        write_uninstaller "uninstall.exe"
        set_control_bitmap "{install_dir}\a.bmp", 1
        set_window_long 0, GWL_USERDATA, 5
        send_message $var3, "0", "16"
        reboot 0
        quit
        end
ok:     detail_output "", both
        show_details 1, 1
        set_auto_close 1
        set_all_users 1
        end
fail:   detail_output "failed"
        end
page:   copy_string $var0, "1"
        end
'''

[installer]
default_install_dir = '{program_files}\Seed'
pages = ["components", "directory"]
install_types = ["Full", "Minimal"]

[callbacks]
on_init = "init"
on_success = "ok"
on_failure = "fail"
on_cancel = "fail"
on_next_page = "page"
on_page_shown = "page"
on_prev_page = "page"
on_verify_dir = "page"
on_mouse_over_section = "sub"
on_selection_change = "sub2"

[[sections]]
name = "Core"
code = "core"
install_types = [0, 1]

[[sections]]
name = "-Group"

[[sections]]
name = "Extra"
code = "extra"
install_types = [0]

[[sections]]
name = "-"

[[languages]]
id = 1033

[[languages]]
id = 1036

[uninstaller]
code = "remove"
script = '''
remove: delete_file "{install_dir}\uninstall.exe"
        remove_directory "{install_dir}", true
        end
'''
)TOML";
}

// The smallest installer: one section, one string, no callbacks.
inline const char* seed_small() {
    // No callbacks, one section and one language; its code is only create_directory and the file
    // pseudo-instruction. Mutations therefore start from a block with very few entries and
    // strings, and its default folder is a placeholder path.
    return R"TOML(
script = '''
core:   create_directory "{install_dir}", true
        file "a.txt"
        end
'''

[installer]
default_install_dir = '{program_files}\Small'

[[sections]]
name = "Small"
code = "core"

[[languages]]
id = 1033
)TOML";
}

// An uninstaller's data block (taken from this description's uninstaller).
inline const char* seed_uninstaller() {
    // The installer's only code writes the uninstaller. The uninstaller table carries its own
    // script, labels, empty page list and callbacks, so the uninstaller's block gets its own
    // entries, strings and callbacks to mutate. Its labels init, remove and page are separate from
    // the installer's core, and the delete over *.txt and the search over *.* give it wildcard
    // paths.
    return R"TOML(
script = '''
core:   write_uninstaller "uninstall.exe"
        end
'''

[installer]
default_install_dir = '{program_files}\Un'

[[sections]]
name = "Core"
code = "core"

[[languages]]
id = 1033

[uninstaller]
code = "remove"
pages = []
script = '''
init:   copy_string $var0, "{install_dir}"
        end
remove: delete_file "{install_dir}\uninstall.exe"
        delete_file "{install_dir}\*.txt"
        find_first "{install_dir}\*.*", $var1, $var2
        find_close $var2
        remove_directory "{install_dir}", true
        detail_output "removed {var0}"
        end
page:   int_operation $var3, $var3, 1, add
        end
'''

[uninstaller.callbacks]
on_init = "init"
on_success = "page"
on_failure = "page"
on_cancel = "page"
on_next_page = "page"
on_page_shown = "page"
)TOML";
}

}  // namespace stub_fuzz
