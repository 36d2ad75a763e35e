# Install rules and the Debian package.
#
#   cmake --install build                  # bin/, the desktop entry, the icon, the man page
#   (cd build && cpack)                    # build/tessalind_<version>_<arch>.deb
#
# The desktop entry runs the program in a terminal with every file and folder dropped
# onto its launcher as an argument; the program's closing pause keeps the window open.

include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tessalind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/tessalind.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/tessalind.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/tessalind.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessalind)
set(CPACK_PACKAGE_VENDOR "Tessalind developers")
set(CPACK_PACKAGE_CONTACT "Tessalind developers <tessalind@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert WAV files to Apple Lossless (.m4a) and back")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tessalind converts WAV files to Apple Lossless (ALAC) in .m4a files and\n"
    "ALAC back to 16-, 24- or 32-bit WAV, writing each result beside its source\n"
    "under a name that never replaces an existing file. Tags and cover art travel\n"
    "with the audio, including the WAV file's ID3v2 tag. Files and folders can be\n"
    "dropped onto its launcher; ffmpeg and ffprobe do the audio work.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# ffmpeg is a program we run, so no library scan finds it; it is named by hand.
# The shared libraries (TagLib, libFLAC, ICU, libcrypto, the C and C++ runtimes) come from
# dpkg-shlibdeps when dpkg-dev is there, and otherwise from the versions found at configure time.
find_program(TESSALIND_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TESSALIND_DPKG_SHLIBDEPS)
if(TESSALIND_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
else()
  string(REGEX MATCH "^[0-9]+" tessalind_icu_major "${ICU_VERSION}")
  string(REGEX MATCH "^[0-9]+" tessalind_ssl_major "${OPENSSL_VERSION}")
  set(tessalind_depends "ffmpeg" "libicu${tessalind_icu_major}" "libssl${tessalind_ssl_major}")
  if(TESSALIND_WITH_TAGLIB)
    if(TAGLIB_VERSION VERSION_LESS 2)
      list(APPEND tessalind_depends "libtag1v5")
    else()
      string(REGEX MATCH "^[0-9]+" tessalind_taglib_major "${TAGLIB_VERSION}")
      list(APPEND tessalind_depends "libtag${tessalind_taglib_major}")
    endif()
  endif()
  # Debian names libFLAC's package after its soname: libFLAC.so.12 is in libflac12.
  foreach(library IN LISTS FLAC_LINK_LIBRARIES)
    get_filename_component(library "${library}" REALPATH)
    if(library MATCHES "/libFLAC\\.so\\.([0-9]+)")
      list(APPEND tessalind_depends "libflac${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(APPEND tessalind_depends "libstdc++6" "libgcc-s1" "libc6")
  list(JOIN tessalind_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

include(CPack)
