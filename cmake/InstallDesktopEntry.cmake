# Run by cmake --install: writes the desktop entry with the installed
# program's path in its Exec line and installs it into share/applications
# under the prefix. Expects desktop_template, desktop_entries (the folder
# where entries are written first) and desktop_program (the program's
# installed path). Each destination writes its own entry there, so that
# installs of one build into two places at once never meet.

# An Exec argument in double quotes: backslash before the characters the
# entry format reserves inside quotes, then every backslash doubled once
# more (the value is a string), and a per cent sign doubled (field codes).
set(quoted "${desktop_program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(TONEWIRE_DESKTOP_EXEC "\"${quoted}\"")

string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(desktop_entry "${desktop_entries}/${destination}/tonewire.desktop")
configure_file("${desktop_template}" "${desktop_entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${desktop_entry}")
