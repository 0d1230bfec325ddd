# SPDX-License-Identifier: MIT
# Every outside library, found once, from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(TCLAP REQUIRED IMPORTED_TARGET tclap)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
    libavformat libavcodec libavutil libswscale libavdevice)
find_package(ZXing REQUIRED)
# zxing-cpp 1.4's newer text API; without it every includer gets a notice.
set_property(TARGET ZXing::ZXing APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZX_USE_UTF8)

if(BUILD_TESTING)
    find_package(GTest REQUIRED)
endif()
if(QRBEAM_BUILD_BENCHMARKS)
    find_package(benchmark)
    if(NOT benchmark_FOUND)
        message(FATAL_ERROR "QRBEAM_BUILD_BENCHMARKS is on but Google Benchmark is missing: "
            "install libbenchmark-dev (scripts/install-deps), or configure with "
            "-DQRBEAM_BUILD_BENCHMARKS=OFF")
    endif()
endif()

# The status font ships beside the sender.
find_file(QRBEAM_FONT_FILE NotoMono-Regular.ttf
    PATHS /usr/share/fonts/truetype/noto REQUIRED NO_DEFAULT_PATH)
