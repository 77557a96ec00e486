#pragma once

#include <string>
#include <string_view>

namespace velloq::server {

// What a shared file is, told by its name's extension (the service never reads its bytes
// to guess): the type it is served with, the words the link page uses for it, and how a
// browser may show it. Only types a browser shows without running anything in them get a
// preview; SVG and HTML, which can carry scripts, are served only for download.
struct FileKind
{
    enum class Preview
    {
        None,
        Image,
        Audio,
        Video,
        Pdf,
        Text
    };

    std::string contentType; // with "; charset=utf-8" for text
    std::string label;       // "PNG image", "PDF document", "File"
    std::string extension;   // lower case, empty when there is none
    Preview preview = Preview::None;

    static FileKind of(std::string_view name);

    // The preview is a separate request for the file (an image, a player, a document frame).
    bool embedsFile() const
    {
        return preview == Preview::Image || preview == Preview::Audio || preview == Preview::Video ||
               preview == Preview::Pdf;
    }
    // Images whose thumbnail may be made for link cards.
    bool hasThumbnail() const { return preview == Preview::Image; }
};

} // namespace velloq::server
