// What the pages inline: their style sheets and scripts (web/), and the map
// data and libraries when the build had them (see CMakeLists.txt). Every
// script goes in with the page's nonce, which the page's content security
// policy names; nothing is fetched when a page is opened.
#pragma once

#include <string>
#include <string_view>

namespace fr::flightview {

enum class PageKind { Flight, Logbook };

// Whether the map data and libraries were available when this program was
// built (without them the pages draw tracks on a plain grid).
bool HaveMapAssets();
// Versions and licences of the map data and libraries (empty without them).
std::string_view MapCredits();

// A fresh random nonce for one page's scripts.
std::string NewNonce();
// The <meta> element of the content security policy: no network, inline
// styles, data: images, and only the scripts carrying `nonce`.
std::string SecurityPolicyMeta(const std::string& nonce);

// The page's style sheet (web/page.css or web/logbook.css, with the shared
// rules first).
std::string PageStyle(PageKind kind);

// The script elements that end a page: the data (JSON text the caller made
// safe for a script element, e.g. with ScriptJsonString for its texts) as
// <script type="application/json" id="fr-data">, then the map data and
// libraries when built in, then the page's own script.
void AppendScripts(std::string& out, const std::string& nonce, PageKind kind,
                   std::string_view dataJson);
// The same in two steps for a page whose data is streamed: the opening tag
// of the data element (the caller writes the data and "</script>\n"), then
// everything after it.
std::string DataScriptOpen(const std::string& nonce);
void AppendLibraryScripts(std::string& out, const std::string& nonce, PageKind kind);

}  // namespace fr::flightview
