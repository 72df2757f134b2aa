# The language, warnings and code generation of every target. Sets PLATFORM, the name of the folders that
# hold this build's system calls, and BITS.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1")
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

math(EXPR BITS "${CMAKE_SIZEOF_VOID_P} * 8")

add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wnon-virtual-dtor -Wno-missing-field-initializers -Werror)
add_compile_options(-ffunction-sections -fdata-sections)
add_compile_definitions(_FILE_OFFSET_BITS=64)

if(BITS EQUAL 32)
    # x87 arithmetic keeps excess precision, which would change the decoders' tables. A 32-bit JVM aligns
    # the stack to only 4 bytes, where SSE code expects 16.
    add_compile_options(-msse2 -mfpmath=sse -mincoming-stack-boundary=2)
endif()

if(WIN32)
    set(PLATFORM Windows)
    add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX=1 __USE_MINGW_ANSI_STDIO=1)
    # MinGW does not align the stack for AVX.
    add_compile_options(-Wa,-muse-unaligned-vector-move)
    add_link_options(-static)
else()
    set(PLATFORM Linux)
    # The 32-bit builds would otherwise fail on any file stamped after January 2038 or before 1902.
    add_compile_definitions(_TIME_BITS=64)
    find_package(PkgConfig REQUIRED)
    add_compile_options(-fstack-protector-strong)
endif()

if(SANITIZERS)
    add_compile_options(-fsanitize=${SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
    # Like a real JVM, the fake one passes a native every kind of reference as a plain jobject.
    add_compile_options($<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${SANITIZERS})
endif()
