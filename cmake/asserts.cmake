# SPDX-License-Identifier: MIT
# QRBEAM_ASSERTS keeps assert() compiled in every build type: CMake's Release,
# RelWithDebInfo and MinSizeRel flags carry -DNDEBUG, which would leave the
# lock and thread checks to the Debug build alone. On wherever the tests are
# built; a build without tests keeps CMake's flags unless asked.
option(QRBEAM_ASSERTS "Keep assert() checks in every build type" ${BUILD_TESTING})
if(QRBEAM_ASSERTS)
    foreach(lang C CXX)
        foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
            string(REGEX REPLACE "(^| )[-/]DNDEBUG( |$)" " "
                CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
        endforeach()
    endforeach()
endif()
