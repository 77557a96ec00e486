# Precompiled headers: the Qt, QCoro and standard headers most of the client's files include,
# parsed once per set of compile flags instead of once per file. A precompiled header is only
# used with the flags it was made with, and where no macro it reads is defined otherwise (g++
# refuses it else: -Winvalid-pch, an error here): the client's layers, program and tests share
# one, the server library and its program another; the server's tests have their own.
option(VELLOQ_PCH "Precompile the common Qt, Asio and JSON headers" ON)

set(VELLOQ_PCH_CORE
    <algorithm> <chrono> <functional> <memory> <optional>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
    <QJsonObject> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl>)
set(VELLOQ_PCH_CLIENT
    ${VELLOQ_PCH_CORE}
    <QCoreApplication> <QLocale> <QSettings> <QStandardPaths> <QUuid>
    <QApplication> <QIcon> <QImage> <QLabel> <QMenu> <QPainter> <QPixmap> <QPushButton>
    <QVBoxLayout> <QWidget> <QWidgetAction>
    <QDBusConnection> <QDBusMessage> <QDBusPendingReply>
    <QCoro/QCoroTask>)
set(VELLOQ_PCH_SERVER_TESTS ${VELLOQ_PCH_CORE} <QCoreApplication> <QProcess> <QSignalSpy> <QTest>)
# Asio's coroutine machinery, Beast and nlohmann/json: what makes a server file slow to parse.
set(VELLOQ_PCH_SERVER
    <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
    <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp> <boost/asio/thread_pool.hpp>
    <boost/asio/use_awaitable.hpp> <nlohmann/json.hpp>)

# velloq_precompiled_target(<name> <header list variable> LIBS <deps...>): a target that only
# makes a precompiled header for others to reuse, so that reusing it makes no target wait for
# another (tests, or the binaries a test starts). The LIBS give it their compile flags.
function(velloq_precompiled_target name headers)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    if(NOT VELLOQ_PCH)
        return()
    endif()
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp CONTENT "")
    add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE velloq_options ${ARG_LIBS})
    velloq_precompile(${name} ${headers})
endfunction()

# velloq_precompile(<target> <header list variable> [REUSE_FROM <target>])
function(velloq_precompile target headers)
    cmake_parse_arguments(ARG "" "REUSE_FROM" "" ${ARGN})
    if(NOT VELLOQ_PCH)
        return()
    endif()
    if(ARG_REUSE_FROM)
        target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE_FROM})
    else()
        target_precompile_headers(${target} PRIVATE ${${headers}})
    endif()
endfunction()
