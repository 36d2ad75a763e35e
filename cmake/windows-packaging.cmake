# The Windows program's icon and version resources, its install rules, the installer and
# the zip.
#
#   (cd build-windows && cpack -G "NSIS;ZIP")
#       build-windows/tessalind-<version>-win64.exe   the installer (NSIS, 64-bit)
#       build-windows/tessalind-<version>-win64.zip   the same files, for running unpacked
#
# Both hold tessalind.exe, tessalind-check.exe (which starts it in check mode), ffmpeg.exe and
# ffprobe.exe beside it (where the program looks first), README.txt and licenses\: ours and
# those of everything linked into the programs (TagLib, libFLAC, FFmpeg, zlib, the MinGW-w64
# runtime and winpthreads, and the GCC runtime under its library exception), with where
# FFmpeg's source is and how it was configured. The FFmpeg shipped is the one the Windows
# tests run: scripts/build-windows-deps.sh builds it into the dependency prefix, LGPL only,
# static and stripped.
#
# The installer (cmake/NSIS.template.in) installs into Program Files for all users,
# registers its uninstaller under Add/Remove Programs, adds a Start-menu entry, two "Send To"
# entries (Tessalind, and "Tessalind – check" through tessalind-check.exe) and, when picked (or
# given /DESKTOP when silent), a desktop shortcut.

find_program(TESSALIND_RSVG_CONVERT rsvg-convert REQUIRED
             DOC "Renders the program's SVG icon (Debian package librsvg2-bin)")
find_program(TESSALIND_ICOTOOL icotool REQUIRED
             DOC "Packs the rendered sizes into an .ico (Debian package icoutils)")
mark_as_advanced(TESSALIND_RSVG_CONVERT TESSALIND_ICOTOOL)

# --- the icon and the resource script ------------------------------------------------------

# Every size Explorer asks for, from the small list view to the 256-pixel tile; the
# largest is kept as PNG, as Windows expects.
set(TESSALIND_ICO "${CMAKE_BINARY_DIR}/tessalind.ico")
set(tessalind_icon_svg "${PROJECT_SOURCE_DIR}/data/tessalind.svg")
set(tessalind_icon_pngs)
set(tessalind_icon_commands)
foreach(size 16 20 24 32 40 48 64 128 256)
  set(png "${CMAKE_BINARY_DIR}/icon/tessalind-${size}.png")
  list(APPEND tessalind_icon_commands COMMAND "${TESSALIND_RSVG_CONVERT}" -w ${size} -h ${size}
       -o "${png}" "${tessalind_icon_svg}")
  if(size EQUAL 256)
    list(APPEND tessalind_icon_pngs -r "${png}")
  else()
    list(APPEND tessalind_icon_pngs "${png}")
  endif()
endforeach()
add_custom_command(
  OUTPUT "${TESSALIND_ICO}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icon"
  ${tessalind_icon_commands}
  COMMAND "${TESSALIND_ICOTOOL}" -c -o "${TESSALIND_ICO}" ${tessalind_icon_pngs}
  DEPENDS "${tessalind_icon_svg}"
  COMMENT "Making tessalind.ico from data/tessalind.svg"
  VERBATIM)

configure_file("${PROJECT_SOURCE_DIR}/src/app/tessalind.rc.in" "${CMAKE_BINARY_DIR}/tessalind.rc"
               @ONLY)
target_sources(tessalind PRIVATE "${CMAKE_BINARY_DIR}/tessalind.rc")
set_source_files_properties("${CMAKE_BINARY_DIR}/tessalind.rc" PROPERTIES
  OBJECT_DEPENDS "${TESSALIND_ICO};${PROJECT_SOURCE_DIR}/src/app/tessalind.exe.manifest")

# The check launcher shows the same icon in Explorer and takes the same manifest; its own
# version block would only repeat the program's.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/tessalind-check.rc" CONTENT
  "// tessalind-check.exe's resources: the program's icon and manifest.\n1 ICON \"${TESSALIND_ICO}\"\n1 24 \"${PROJECT_SOURCE_DIR}/src/app/tessalind.exe.manifest\"\n")
target_sources(tessalind-check PRIVATE "${CMAKE_BINARY_DIR}/tessalind-check.rc")
set_source_files_properties("${CMAKE_BINARY_DIR}/tessalind-check.rc" PROPERTIES
  OBJECT_DEPENDS "${TESSALIND_ICO};${PROJECT_SOURCE_DIR}/src/app/tessalind.exe.manifest")

# --- README.txt and the licences -----------------------------------------------------------

# Text files as Windows tools read them best: CRLF line ends and, for the UTF-8 ones, a BOM.
set(tessalind_package_files "${CMAKE_BINARY_DIR}/package-files")
string(ASCII 239 187 191 tessalind_utf8_bom)
function(tessalind_write_windows_text path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(new "${tessalind_utf8_bom}${text}")
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL new)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${new}")
endfunction()

function(tessalind_copy_windows_text from to)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "Licence text ${from} is missing")
  endif()
  file(READ "${from}" text)
  tessalind_write_windows_text("${to}" "${text}")
endfunction()

# The text between two markers of a file, the start marker included.
function(tessalind_text_between out from start end)
  file(READ "${from}" text)
  string(FIND "${text}" "${start}" begin)
  if(begin LESS 0)
    message(FATAL_ERROR "\"${start}\" not found in ${from}")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 text)
  if(end)
    string(FIND "${text}" "${end}" stop)
    if(stop LESS 0)
      message(FATAL_ERROR "\"${end}\" not found in ${from}")
    endif()
    string(SUBSTRING "${text}" 0 ${stop} text)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --- FFmpeg ---------------------------------------------------------------------------------

# The ffmpeg.exe and ffprobe.exe the Windows tests run, and the notes the dependency script
# wrote beside them: the licence texts of the source they were built from and, in
# source.txt, its Debian version and the configure line.
set(tessalind_ffmpeg_notes "${TESSALIND_WINDOWS_PREFIX}/share/doc/ffmpeg")
foreach(file "${TESSALIND_WINDOWS_PREFIX}/bin/ffmpeg.exe" "${TESSALIND_WINDOWS_PREFIX}/bin/ffprobe.exe"
             "${tessalind_ffmpeg_notes}/COPYING.LGPLv2.1" "${tessalind_ffmpeg_notes}/LICENSE.md"
             "${tessalind_ffmpeg_notes}/source.txt")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: TESSALIND_WINDOWS_PREFIX must name a prefix made "
                        "by scripts/build-windows-deps.sh")
  endif()
endforeach()
file(READ "${tessalind_ffmpeg_notes}/source.txt" tessalind_ffmpeg_source)
string(REGEX MATCH "are FFmpeg ([^,]+), built" match "${tessalind_ffmpeg_source}")
set(tessalind_ffmpeg_upstream "${CMAKE_MATCH_1}")
string(REGEX MATCH "apt-get source ffmpeg=([^\n]+)" match "${tessalind_ffmpeg_source}")
set(tessalind_ffmpeg_debian "${CMAKE_MATCH_1}")
if(NOT tessalind_ffmpeg_upstream OR NOT tessalind_ffmpeg_debian)
  message(FATAL_ERROR "${tessalind_ffmpeg_notes}/source.txt names no FFmpeg version")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tessalind_ffmpeg_notes}/source.txt")

# README.txt: the opening, what the program does and the Windows section of README.md,
# with the Markdown marks that only get in the way of plain text taken out.
tessalind_text_between(readme_intro "${PROJECT_SOURCE_DIR}/README.md"
                       "Tessalind converts" "## What it does")
tessalind_text_between(readme_what "${PROJECT_SOURCE_DIR}/README.md"
                       "## What it does" "\n## ")
tessalind_text_between(readme_windows "${PROJECT_SOURCE_DIR}/README.md" "## Windows" "\n## ")
set(readme_title "Tessalind ${PROJECT_VERSION} for Windows x64")
string(LENGTH "${readme_title}" readme_title_length)
string(REPEAT "=" ${readme_title_length} readme_title_line)
string(CONCAT readme
  "${readme_title}\n${readme_title_line}\n\n"
  "${readme_intro}"
  "${readme_what}\n"
  "${readme_windows}\n"
  "## Licences\n\n"
  "Tessalind is under the MIT licence (licenses\\Tessalind.txt). tessalind.exe also holds\n"
  "TagLib (LGPL 2.1 or MPL 1.1, licenses\\TagLib-*.txt), libFLAC (the Xiph.Org Foundation's\n"
  "3-clause BSD licence, licenses\\libFLAC.txt), OpenSSL's libcrypto (the Apache License 2.0,\n"
  "licenses\\OpenSSL.txt), zlib (licenses\\zlib.txt), the\n"
  "MinGW-w64 runtime and winpthreads (licenses\\MinGW-w64.txt) and the GCC runtime\n"
  "libraries under the GCC Runtime Library Exception (licenses\\GCC-*.txt).\n\n"
  "ffmpeg.exe and ffprobe.exe are FFmpeg ${tessalind_ffmpeg_upstream}, under the LGPL 2.1 or later\n"
  "(licenses\\FFmpeg-LGPL-2.1.txt, licenses\\FFmpeg-LICENSE.txt), built with none of its\n"
  "GPL or non-free parts, linked with zlib and the same runtime. Their source is Debian's\n"
  "source package ffmpeg, version ${tessalind_ffmpeg_debian}\n"
  "(apt-get source ffmpeg=${tessalind_ffmpeg_debian}); licenses\\FFmpeg-source.txt has the\n"
  "configure line they were built with.\n")
string(REGEX REPLACE "```[a-z]*\n" "" readme "${readme}")
string(REPLACE "`" "" readme "${readme}")
string(REPLACE "**" "" readme "${readme}")
tessalind_write_windows_text("${tessalind_package_files}/README.txt" "${readme}")

# The licences. TagLib's, libFLAC's, OpenSSL's and zlib's come from the Debian source packages the
# dependency prefix was built from; the runtime's from Debian's MinGW-w64 and GCC packages.
get_filename_component(tessalind_prefix_name "${TESSALIND_WINDOWS_PREFIX}" NAME)
get_filename_component(tessalind_default_sources "${TESSALIND_WINDOWS_PREFIX}/../sources"
                       ABSOLUTE)
set(TESSALIND_WINDOWS_SOURCES "${tessalind_default_sources}" CACHE PATH
    "Folder of the Debian source packages the Windows dependencies were built from")
set(tessalind_licenses "${tessalind_package_files}/licenses")

function(tessalind_licence_from_source package pattern)
  if(NOT tessalind_prefix_name MATCHES "${package}([0-9][0-9a-z.+~]*)-")
    message(FATAL_ERROR "No ${package} version in ${TESSALIND_WINDOWS_PREFIX}")
  endif()
  file(GLOB tarball "${TESSALIND_WINDOWS_SOURCES}/${package}_${CMAKE_MATCH_1}.orig.tar.*")
  list(FILTER tarball EXCLUDE REGEX "\\.asc$")
  if(NOT tarball)
    message(FATAL_ERROR "${package}_${CMAKE_MATCH_1}.orig.tar.* is not in "
                        "${TESSALIND_WINDOWS_SOURCES}")
  endif()
  set(dir "${CMAKE_BINARY_DIR}/licence-sources/${package}")
  file(REMOVE_RECURSE "${dir}")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${dir}" PATTERNS "*/${pattern}")
  file(GLOB found "${dir}/*/${pattern}")
  if(NOT found)
    message(FATAL_ERROR "${pattern} is not in ${tarball}")
  endif()
  set(licence_text "${found}" PARENT_SCOPE)
endfunction()

tessalind_copy_windows_text("${PROJECT_SOURCE_DIR}/LICENSE" "${tessalind_licenses}/Tessalind.txt")
if(TESSALIND_WITH_TAGLIB)
  tessalind_licence_from_source(taglib COPYING.LGPL)
  tessalind_copy_windows_text("${licence_text}" "${tessalind_licenses}/TagLib-LGPL-2.1.txt")
  tessalind_licence_from_source(taglib COPYING.MPL)
  tessalind_copy_windows_text("${licence_text}" "${tessalind_licenses}/TagLib-MPL-1.1.txt")
endif()
# libFLAC's BSD licence; the source's other COPYING files are those of the flac and metaflac
# programs and the documentation, none of which is built.
tessalind_licence_from_source(flac COPYING.Xiph)
tessalind_copy_windows_text("${licence_text}" "${tessalind_licenses}/libFLAC.txt")
# OpenSSL 3 is under the Apache License 2.0.
tessalind_licence_from_source(openssl LICENSE.txt)
tessalind_copy_windows_text("${licence_text}" "${tessalind_licenses}/OpenSSL.txt")
# ffmpeg.exe holds zlib (PNG covers) whether tessalind.exe does or not.
tessalind_licence_from_source(zlib LICENSE)
tessalind_copy_windows_text("${licence_text}" "${tessalind_licenses}/zlib.txt")
tessalind_copy_windows_text("${tessalind_ffmpeg_notes}/COPYING.LGPLv2.1"
                            "${tessalind_licenses}/FFmpeg-LGPL-2.1.txt")
tessalind_copy_windows_text("${tessalind_ffmpeg_notes}/LICENSE.md"
                            "${tessalind_licenses}/FFmpeg-LICENSE.txt")
tessalind_copy_windows_text("${tessalind_ffmpeg_notes}/source.txt"
                            "${tessalind_licenses}/FFmpeg-source.txt")
# The CRT start-up code and winpthreads (std::thread), each under its own notice.
tessalind_copy_windows_text("/usr/share/doc/mingw-w64-x86-64-dev/copyright"
                            "${tessalind_licenses}/MinGW-w64.txt")
# libstdc++ and libgcc are GPL 3 with the runtime library exception.
tessalind_text_between(gcc_exception "/usr/share/doc/gcc-mingw-w64-base/copyright"
                       "GCC RUNTIME LIBRARY EXCEPTION" "\nlibquadmath/")
tessalind_write_windows_text("${tessalind_licenses}/GCC-runtime-library-exception.txt"
                             "${gcc_exception}")
tessalind_copy_windows_text("/usr/share/common-licenses/GPL-3" "${tessalind_licenses}/GCC-GPL-3.txt")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE")

# --- what is installed ---------------------------------------------------------------------

# Everything in one folder: the program and its check launcher, the FFmpeg it runs, its
# README, and the licences beside them. The launcher starts only the tessalind.exe in its own
# folder.
install(TARGETS tessalind tessalind-check RUNTIME DESTINATION .)
install(PROGRAMS "${TESSALIND_WINDOWS_PREFIX}/bin/ffmpeg.exe"
                 "${TESSALIND_WINDOWS_PREFIX}/bin/ffprobe.exe" DESTINATION .)
install(FILES "${tessalind_package_files}/README.txt" DESTINATION .)
install(DIRECTORY "${tessalind_licenses}/" DESTINATION licenses)

# --- the installer and the zip -------------------------------------------------------------

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Tessalind)
set(CPACK_PACKAGE_VENDOR "The Tessalind developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts WAV files to Apple Lossless (.m4a) and back")
set(CPACK_PACKAGE_FILE_NAME "tessalind-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tessalind)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tessalind)
set(CPACK_STRIP_FILES ON)
# Stripping stamps the program with the time it ran, so the installer and the zip, each
# stripping its own copy, would hold two different programs. binutils takes the stamp from
# SOURCE_DATE_EPOCH: the time of the last commit, or of configuring outside a checkout.
execute_process(COMMAND git log -1 --format=%ct
                WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                OUTPUT_VARIABLE tessalind_source_date OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE tessalind_git_failed ERROR_QUIET)
if(tessalind_git_failed OR NOT tessalind_source_date MATCHES "^[0-9]+$")
  string(TIMESTAMP tessalind_source_date "%s" UTC)
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/CPackWindowsOptions.cmake" CONTENT
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${tessalind_source_date})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackWindowsOptions.cmake")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_RESOURCE_FILE_LICENSE "${tessalind_licenses}/Tessalind.txt")

# Our own template (cmake/NSIS.template.in): a 64-bit Unicode installer, which Windows
# x64 needs no WoW64 for and whose registry and folders are the 64-bit ones.
set(CPACK_MODULE_PATH "${PROJECT_SOURCE_DIR}/cmake")
set(CPACK_NSIS_PACKAGE_NAME Tessalind)
set(CPACK_NSIS_DISPLAY_NAME Tessalind)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${TESSALIND_ICO}")
set(CPACK_NSIS_MUI_UNIICON "${TESSALIND_ICO}")
set(CPACK_NSIS_INSTALLED_ICON_NAME tessalind.exe)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_TESSALIND_VERSION_QUAD
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

include(CPack)
