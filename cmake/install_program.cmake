# SPDX-License-Identifier: MIT
# qrbeam_install_program(TARGET): installs a program into the runtime folder
# (PREFIX/lib/qrbeam, beside the frame library it finds through $ORIGIN) with
# a relative symbolic link PREFIX/bin/NAME to it, so a program started
# through the link still finds its library: $ORIGIN names the folder of the
# file the link resolves to.
function(qrbeam_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${QRBEAM_INSTALL_DIR})
    install(CODE "
        set(link_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(MAKE_DIRECTORY \"\${link_dir}\")
        message(STATUS \"Installing: \${link_dir}/${target}\")
        file(CREATE_LINK \"../${QRBEAM_INSTALL_DIR}/${target}\" \"\${link_dir}/${target}\" SYMBOLIC)
    ")
endfunction()
