#include "FileKind.h"

#include <algorithm>
#include <array>

namespace velloq::server {

namespace {

struct Known
{
    std::string_view extension;
    std::string_view contentType;
    std::string_view label;
    FileKind::Preview preview;
};

using P = FileKind::Preview;

constexpr std::string_view text = "text/plain; charset=utf-8";

// Source code is shown as plain text: it is never served with a type a browser would run.
constexpr std::array<Known, 64> known = {{
    {"png", "image/png", "PNG image", P::Image},
    {"jpg", "image/jpeg", "JPEG image", P::Image},
    {"jpeg", "image/jpeg", "JPEG image", P::Image},
    {"gif", "image/gif", "GIF image", P::Image},
    {"webp", "image/webp", "WebP image", P::Image},
    {"svg", "image/svg+xml", "SVG image", P::None},
    {"heic", "image/heic", "HEIC image", P::None},
    {"tif", "image/tiff", "TIFF image", P::None},
    {"tiff", "image/tiff", "TIFF image", P::None},
    {"mp4", "video/mp4", "MP4 video", P::Video},
    {"m4v", "video/mp4", "MP4 video", P::Video},
    {"webm", "video/webm", "WebM video", P::Video},
    {"ogv", "video/ogg", "Ogg video", P::Video},
    {"mov", "video/quicktime", "QuickTime video", P::None},
    {"mkv", "video/x-matroska", "Matroska video", P::None},
    {"mp3", "audio/mpeg", "MP3 audio", P::Audio},
    {"m4a", "audio/mp4", "M4A audio", P::Audio},
    {"wav", "audio/wav", "WAV audio", P::Audio},
    {"ogg", "audio/ogg", "Ogg audio", P::Audio},
    {"oga", "audio/ogg", "Ogg audio", P::Audio},
    {"opus", "audio/ogg", "Opus audio", P::Audio},
    {"flac", "audio/flac", "FLAC audio", P::Audio},
    {"pdf", "application/pdf", "PDF document", P::Pdf},
    {"txt", text, "Plain text", P::Text},
    {"log", text, "Log file", P::Text},
    {"md", "text/markdown; charset=utf-8", "Markdown text", P::Text},
    {"csv", "text/csv; charset=utf-8", "CSV table", P::Text},
    {"tsv", "text/tab-separated-values; charset=utf-8", "TSV table", P::Text},
    {"json", "application/json", "JSON text", P::Text},
    {"xml", text, "XML text", P::Text},
    {"yaml", text, "YAML text", P::Text},
    {"yml", text, "YAML text", P::Text},
    {"toml", text, "TOML text", P::Text},
    {"ini", text, "Settings file", P::Text},
    {"conf", text, "Settings file", P::Text},
    {"c", text, "C source", P::Text},
    {"h", text, "C header", P::Text},
    {"cpp", text, "C++ source", P::Text},
    {"cc", text, "C++ source", P::Text},
    {"hpp", text, "C++ header", P::Text},
    {"rs", text, "Rust source", P::Text},
    {"go", text, "Go source", P::Text},
    {"py", text, "Python source", P::Text},
    {"rb", text, "Ruby source", P::Text},
    {"java", text, "Java source", P::Text},
    {"kt", text, "Kotlin source", P::Text},
    {"swift", text, "Swift source", P::Text},
    {"js", text, "JavaScript source", P::Text},
    {"ts", text, "TypeScript source", P::Text},
    {"css", text, "CSS style sheet", P::Text},
    {"sh", text, "Shell script", P::Text},
    {"sql", text, "SQL text", P::Text},
    {"diff", text, "Patch", P::Text},
    {"patch", text, "Patch", P::Text},
    {"html", "text/html; charset=utf-8", "HTML document", P::None},
    {"htm", "text/html; charset=utf-8", "HTML document", P::None},
    {"zip", "application/zip", "ZIP archive", P::None},
    {"gz", "application/gzip", "Gzip archive", P::None},
    {"tgz", "application/gzip", "Gzip archive", P::None},
    {"xz", "application/x-xz", "XZ archive", P::None},
    {"7z", "application/x-7z-compressed", "7-Zip archive", P::None},
    {"tar", "application/x-tar", "Tar archive", P::None},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Word document",
     P::None},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "Spreadsheet", P::None},
}};

} // namespace

FileKind FileKind::of(std::string_view name)
{
    FileKind kind{"application/octet-stream", "File", {}, Preview::None};
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return kind;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& k : known)
        if (k.extension == extension)
            return {std::string(k.contentType), std::string(k.label), extension, k.preview};
    // An unknown extension still names the file's kind on the icon.
    if (extension.size() <= 5)
        kind.extension = extension;
    return kind;
}

} // namespace velloq::server
