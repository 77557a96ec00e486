#pragma once

#include "api/FileKind.h"
#include "http/Response.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velloq::server {

// The HTML people see: a share's link page and the short pages of links that lead nowhere.
// Every page is complete without scripts or anything from another site; its one style sheet
// is allowed by its hash, so the policy needs no 'unsafe-inline'. A page stays well under
// 15 kB before its preview, follows the reader's light or dark setting and fits a phone.
class LinkPage
{
public:
    enum class State
    {
        Ready,
        Uploading, // bytes arrived lately: the page reloads itself until the file is there
        Stopped    // the sender gave up or went quiet; the page still reloads, more slowly
    };

    struct Content
    {
        std::string name; // as shown: DisplayName's form of the stored name
        std::int64_t size = 0;
        std::int64_t offset = 0;
        State state = State::Ready;
        FileKind kind;
        std::string url;  // the absolute link of this page, for link cards
        std::string path; // the same link as a path on this service ("/s/ID" or "/ALIAS")
        // The beginning of a text file, when it is ready and reads as text.
        std::optional<std::string> text;
        bool textCut = false;   // the file goes on after `text`
        bool thumbnail = false; // a card picture is (or will be) at path + "/thumbnail"
    };

    // How much of a text file the page shows.
    static constexpr std::size_t textLimit = 64 * 1024;

    static Response share(const Content& content);
    // A page with a heading and one sentence, for errors and the service's own root.
    static Response message(int status, const std::string& title, const std::string& heading,
                            const std::string& sentence);

    static std::string escape(std::string_view text);
    // Decimal units with one decimal, as the desktop app and file managers show sizes.
    static std::string byteCount(std::int64_t bytes);
    // Text as the page can show it: valid UTF-8 (broken sequences become U+FFFD, a sequence
    // cut by the end is dropped); nothing for bytes that are not text (a NUL among them).
    static std::optional<std::string> readableText(std::string_view bytes);
};

} // namespace velloq::server
