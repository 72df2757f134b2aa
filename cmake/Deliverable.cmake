# add_deliverable(NAME) declares the three targets of one library, which its rooms fill with target_sources:
#
#   NAMECore   everything below the JNI layer, as an archive that tests and benchmarks can link
#   NAMEJNI    the natives and the calls up to Java
#   NAME       the shared library that Java loads

include(GNUInstallDirs)

file(GLOB jdk_folders /usr/lib/jvm/*)
find_path(JNI_INCLUDE_DIR jni.h
    HINTS ENV JAVA_HOME PATHS ${jdk_folders} PATH_SUFFIXES include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(JniHeaders INTERFACE)
if(WIN32)
    # jni.h looks for jni_md.h beside itself first, where a Linux JDK may keep its own.
    configure_file(${JNI_INCLUDE_DIR}/jni.h ${PROJECT_BINARY_DIR}/jni/jni.h COPYONLY)
    target_include_directories(JniHeaders SYSTEM INTERFACE
        ${PROJECT_BINARY_DIR}/jni ${PROJECT_SOURCE_DIR}/cmake/windows)
else()
    target_include_directories(JniHeaders SYSTEM INTERFACE ${JNI_INCLUDE_DIR} ${JNI_INCLUDE_DIR}/linux)
endif()

function(add_deliverable name)
    add_library(${name}Core STATIC)
    target_link_libraries(${name}Core PUBLIC Support)

    add_library(${name}JNI OBJECT)
    target_link_libraries(${name}JNI PUBLIC ${name}Core SupportJNI)

    # The whole archive goes in, since an export need not have a caller inside the library.
    add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/cmake/${name}.exports)
    target_link_libraries(${name} PRIVATE ${name}JNI)
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${name}${BITS} LINK_LIBRARY_OVERRIDE_${name}Core WHOLE_ARCHIVE)
    set_target_properties(${name} ${name}Core ${name}JNI PROPERTIES LINKER_LANGUAGE CXX)

    if(WIN32)
        set_target_properties(${name} PROPERTIES PREFIX "")
        target_link_options(${name} PRIVATE LINKER:--kill-at,--exclude-all-symbols,--gc-sections)
    else()
        set(exports ${PROJECT_SOURCE_DIR}/cmake/${name}.exports)
        set_target_properties(${name} PROPERTIES LINK_DEPENDS ${exports})
        target_link_options(${name} PRIVATE LINKER:--version-script=${exports},--gc-sections,-z,relro,-z,now)
        if(NOT SANITIZERS)
            target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc LINKER:--no-undefined)
        endif()
    endif()

    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
