# What `cmake --install` puts in place for clients: the platform library they link, the server
# they register (tovi-register), the public headers, a CMake package (find_package(toviVelloset
# CONFIG) gives toviVelloset::platform and toviVelloset::server) and a pkg-config file.
include(CMakePackageConfigHelpers)

# Every header a client names, and every header those include: the interfaces, and the platform's
# Windows-API and COM layer with its BSTR, VARIANT and ComPtr helpers.
file(GLOB TOVI_PUBLIC_INTERFACE_HEADERS ${PROJECT_SOURCE_DIR}/interfaces/*.h)
install(FILES ${TOVI_PUBLIC_INTERFACE_HEADERS} ${PROJECT_SOURCE_DIR}/interfaces/ServedClasses.def
        DESTINATION ${TOVI_INSTALL_INCLUDEDIR}/interfaces)
install(FILES platform/win/ComPtr.h platform/win/com.h platform/win/combase.h platform/win/fileapi.h
              platform/win/oleauto.h platform/win/registry.h platform/win/winbase.h platform/win/wintypes.h
        DESTINATION ${TOVI_INSTALL_INCLUDEDIR}/platform/win)
install(FILES platform/framework/BString.h platform/framework/String.h platform/framework/Variant.h
              platform/framework/afcore.h
        DESTINATION ${TOVI_INSTALL_INCLUDEDIR}/platform/framework)
install(FILES platform/framework/xml/PixelTypeXml.h DESTINATION ${TOVI_INSTALL_INCLUDEDIR}/platform/framework/xml)
# A client that lets its user cancel reads installs a cancel query for the reading thread; one that
# reads or sets the key properties of rasters (the sensor functions' calibration values) names them.
install(FILES platform/raster/RasterStatusHelper.h platform/raster/KeyProperties.h
        DESTINATION ${TOVI_INSTALL_INCLUDEDIR}/platform/raster)

install(TARGETS toviplatform toviVelloset EXPORT toviVellosetTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tovi-register RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS toviplatform-python LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(TOVI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/toviVelloset)
install(EXPORT toviVellosetTargets NAMESPACE toviVelloset:: DESTINATION ${TOVI_CMAKE_DIR})
configure_package_config_file(cmake/toviVellosetConfig.cmake.in ${PROJECT_BINARY_DIR}/toviVellosetConfig.cmake
                              INSTALL_DESTINATION ${TOVI_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/toviVellosetConfig.cmake DESTINATION ${TOVI_CMAKE_DIR})

# The prefix as seen from the installed file, so that any --prefix given at install time holds.
file(RELATIVE_PATH TOVI_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/toviVelloset.pc.in ${PROJECT_BINARY_DIR}/toviVelloset.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/toviVelloset.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
