#include "LinkPage.h"

#include "api/Tokens.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace velloq::server {

namespace {

// One style sheet for every page, so one hash in the policy allows it.
constexpr std::string_view styleSheet =
    ":root{color-scheme:light dark;--bg:#f3f4f6;--card:#fff;--fg:#1d1d1f;--muted:#5d6168;"
    "--accent:#0a63d1;--well:#f0f1f3;--line:#d9dbe0;--sheet:#7b8494}"
    "@media (prefers-color-scheme:dark){:root{--bg:#111214;--card:#1d1e22;--fg:#ececef;--muted:#a4a8b0;"
    "--accent:#2f7ce0;--well:#141518;--line:#34363c;--sheet:#5b6372}}"
    "*{box-sizing:border-box}"
    "body{font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif;margin:0;min-height:100vh;"
    "display:flex;flex-direction:column;align-items:center;justify-content:center;padding:16px;"
    "background:var(--bg);color:var(--fg)}"
    "main{background:var(--card);border-radius:14px;box-shadow:0 2px 14px #0003;padding:28px;"
    "width:100%;max-width:34em;text-align:center}"
    "main.wide{max-width:64em}"
    "h1{font-size:1.3em;line-height:1.3;overflow-wrap:anywhere;margin:0 0 .25em}"
    "p{margin:.25em 0 1.1em;color:var(--muted)}"
    ".preview{margin:0 0 20px}"
    ".preview img,.preview video{display:block;max-width:100%;max-height:70vh;margin:0 auto;"
    "border-radius:8px;background:var(--well)}"
    ".preview audio{width:100%}"
    ".preview iframe{display:block;width:100%;height:75vh;border:1px solid var(--line);border-radius:8px;"
    "background:var(--well)}"
    "pre{text-align:left;margin:0;padding:14px;max-height:70vh;overflow:auto;background:var(--well);"
    "border:1px solid var(--line);border-radius:8px;font:13px/1.45 ui-monospace,\"DejaVu Sans Mono\","
    "monospace;tab-size:4;white-space:pre}"
    ".cut{font-size:.85em;margin:.6em 0 0}"
    ".icon{display:block;margin:4px auto 16px}.icon .sheet{fill:var(--sheet)}.icon .fold{fill:var(--line)}"
    ".icon text{fill:#fff;font:700 13px system-ui,sans-serif}"
    "progress{width:100%;height:8px;margin:4px 0 12px;accent-color:var(--accent)}"
    "a.button{display:inline-block;background:var(--accent);color:#fff;text-decoration:none;"
    "padding:.6em 1.8em;border-radius:8px;font-weight:600}"
    "a.button:focus-visible{outline:3px solid var(--fg);outline-offset:2px}"
    "footer{font-size:.8em;color:var(--muted);margin-top:14px}"
    "@media (max-width:520px){body{padding:8px;justify-content:flex-start}main{padding:18px 14px}}";

std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

const std::string& styleHash()
{
    static const std::string hash = "'sha256-" + base64(Tokens::sha256(styleSheet)) + "'";
    return hash;
}

// Nothing from anywhere but this service, no scripts, no forms, and no framing by others.
std::string policy(std::string_view sources)
{
    std::string csp = "default-src 'none'; style-src " + styleHash() +
                      "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    if (!sources.empty())
        csp += "; " + std::string(sources);
    return csp;
}

struct Head
{
    std::string title;
    std::string extra; // more <meta> elements
};

Response document(int status, const Head& head, const std::string& body, bool wide, std::string_view sources)
{
    std::string html;
    html.reserve(styleSheet.size() + body.size() + head.extra.size() + 512);
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
    html += LinkPage::escape(head.title);
    html += "</title>\n";
    html += head.extra;
    html += "<style>";
    html += styleSheet;
    html += "</style>\n</head>\n<body>\n<main";
    if (wide)
        html += " class=\"wide\"";
    html += ">\n";
    html += body;
    html += "</main>\n<footer>Shared with Velloq</footer>\n</body>\n</html>\n";
    auto response = Response::make(status, "text/html; charset=utf-8", std::move(html));
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Content-Security-Policy", policy(sources));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
}

std::string meta(std::string_view attribute, std::string_view key, const std::string& value)
{
    return "<meta " + std::string(attribute) + "=\"" + std::string(key) + "\" content=\"" +
           LinkPage::escape(value) + "\">\n";
}

// A sheet with a folded corner and the extension on it, drawn inline (no image request).
std::string icon(const FileKind& kind)
{
    std::string label = kind.extension.empty() ? std::string("FILE") : kind.extension;
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "<svg class=\"icon\" width=\"72\" height=\"90\" viewBox=\"0 0 72 90\" aria-hidden=\"true\">"
           "<path class=\"sheet\" d=\"M6 0h42l24 24v60a6 6 0 0 1-6 6H6a6 6 0 0 1-6-6V6a6 6 0 0 1 6-6z\"/>"
           "<path class=\"fold\" d=\"M48 0v18a6 6 0 0 0 6 6h18z\"/>"
           "<text x=\"36\" y=\"70\" text-anchor=\"middle\">" +
           LinkPage::escape(label) + "</text></svg>\n";
}

std::string preview(const LinkPage::Content& c, std::string& sources, bool& wide)
{
    const std::string src = LinkPage::escape(c.path + "/preview");
    const std::string name = LinkPage::escape(c.name);
    using P = FileKind::Preview;
    switch (c.state == LinkPage::State::Ready ? c.kind.preview : P::None) {
    case P::Image:
        sources = "img-src 'self'";
        return "<div class=\"preview\"><img src=\"" + src + "\" alt=\"" + name + "\"></div>\n";
    case P::Video:
        sources = "media-src 'self'";
        wide = true;
        return "<div class=\"preview\"><video src=\"" + src +
               "\" controls preload=\"metadata\" playsinline></video></div>\n";
    case P::Audio:
        sources = "media-src 'self'";
        return "<div class=\"preview\"><audio src=\"" + src +
               "\" controls preload=\"metadata\"></audio></div>\n";
    case P::Pdf:
        sources = "frame-src 'self'";
        wide = true;
        return "<div class=\"preview\"><iframe src=\"" + src + "\" title=\"" + name + "\"></iframe></div>\n";
    case P::Text:
        if (c.text) {
            wide = true;
            std::string out = "<div class=\"preview\"><pre>" + LinkPage::escape(*c.text) + "</pre>";
            if (c.textCut)
                out += "<p class=\"cut\">The first " + LinkPage::byteCount(LinkPage::textLimit) +
                       " are shown; download the file for all of it.</p>";
            return out + "</div>\n";
        }
        break;
    case P::None:
        break;
    }
    return icon(c.kind);
}

} // namespace

std::string LinkPage::escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string LinkPage::byteCount(std::int64_t bytes)
{
    static constexpr std::array<const char*, 5> units = {"bytes", "kB", "MB", "GB", "TB"};
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // The unit from the count of digits, as the app picks it: 999,999 bytes are "1000.0 kB".
    const auto unit = std::min<std::size_t>(
        static_cast<std::size_t>(std::log10(static_cast<double>(bytes))) / 3, units.size() - 1);
    const double value = static_cast<double>(bytes) / std::pow(1000.0, static_cast<double>(unit));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::optional<std::string> LinkPage::readableText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0)
            return std::nullopt;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (length == 0 || (c >= 0xF5)) {
            out += "\uFFFD";
            ++i;
            continue;
        }
        if (i + length > bytes.size())
            break; // cut by the end of what was read
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k)
            valid = valid && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (valid && ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
                      (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)))
            valid = false;
        if (!valid) {
            out += "\uFFFD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

Response LinkPage::share(const Content& c)
{
    const std::string description = byteCount(c.size) + " \u00B7 " + c.kind.label;
    Head head;
    head.title = c.name + " \u00B7 Velloq";
    // Link cards in chat applications: the name, size and kind, and a picture for images.
    head.extra += meta("property", "og:type", "website");
    head.extra += meta("property", "og:site_name", "Velloq");
    head.extra += meta("property", "og:title", c.name);
    head.extra += meta("property", "og:description", description);
    head.extra += meta("property", "og:url", c.url);
    const bool picture = c.thumbnail && c.state == State::Ready;
    if (picture) {
        head.extra += meta("property", "og:image", c.url + "/thumbnail");
        head.extra += meta("property", "og:image:type", "image/jpeg");
        head.extra += meta("property", "og:image:alt", c.name);
    }
    head.extra += meta("name", "twitter:card", picture ? "summary_large_image" : "summary");
    head.extra += meta("name", "twitter:title", c.name);
    head.extra += meta("name", "twitter:description", description);
    if (picture)
        head.extra += meta("name", "twitter:image", c.url + "/thumbnail");
    // Without scripts: the page of an unfinished upload loads itself again, marked so that a
    // reload is not counted as another visit.
    if (c.state != State::Ready)
        head.extra += "<meta http-equiv=\"refresh\" content=\"" +
                      std::string(c.state == State::Uploading ? "5" : "30") + "; url=" + escape(c.path) +
                      "?waiting\">\n";

    std::string sources;
    bool wide = false;
    std::string body = preview(c, sources, wide);
    body += "<h1>" + escape(c.name) + "</h1>\n";
    body += "<p>" + escape(description) + "</p>\n";
    const auto percent = c.size > 0 ? c.offset * 100 / c.size : 0;
    switch (c.state) {
    case State::Ready:
        body += "<a class=\"button\" href=\"" + escape(c.path) + "/download\" download>Download</a>\n";
        break;
    case State::Uploading:
        body += "<progress max=\"100\" value=\"" + std::to_string(percent) +
                "\"></progress>\n<p><strong>Still "
                "uploading\u2026</strong> " +
                std::to_string(percent) + " %. This page shows the download once the file is complete.</p>\n";
        break;
    case State::Stopped:
        body += "<p><strong>The upload stopped at " + std::to_string(percent) +
                " %.</strong> The file will be here once the sender resumes it.</p>\n";
        break;
    }
    return document(200, head, body, wide, sources);
}

Response LinkPage::message(int status, const std::string& title, const std::string& heading,
                           const std::string& sentence)
{
    return document(status, {title + " \u00B7 Velloq", {}},
                    "<h1>" + escape(heading) + "</h1>\n<p>" + escape(sentence) + "</p>\n", false, {});
}

} // namespace velloq::server
