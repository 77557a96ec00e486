# Precompiled headers: the Qt, QCoro and standard headers most of the client's files include,
# parsed once per set of compile flags instead of once per file. A precompiled header is only
# used with the flags it was made with (g++ refuses it otherwise: -Winvalid-pch, an error
# here), so the layers that share Qt modules share one, and each test folder has its own.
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
set(VELLOQ_PCH_TESTS ${VELLOQ_PCH_CLIENT} <QSignalSpy> <QTest>)
set(VELLOQ_PCH_SERVER_TESTS ${VELLOQ_PCH_CORE} <QCoreApplication> <QProcess> <QSignalSpy> <QTest>)
# Asio's coroutine machinery, Beast and nlohmann/json: what makes a server file slow to parse.
set(VELLOQ_PCH_SERVER
    <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
    <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp> <boost/asio/thread_pool.hpp>
    <boost/asio/use_awaitable.hpp> <nlohmann/json.hpp>)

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
