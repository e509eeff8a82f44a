/*
 * Holds the fixed table of browsers and the two ways to reach it: the whole table as a span, or
 * one row by its enumeration value. Each row points to separate arrays of profile folders and
 * desktop entry names. These are constants with static lifetime, so the spans and references
 * handed out stay valid while the program runs. The lookup uses the enumeration value as an index,
 * which ties the order of the rows to the order of the enumeration.
 */
#include "modules/browser_extensions/browser.h"

#include <array>

namespace tw {

namespace {

using SV = std::string_view;

// A browser installed from Flathub keeps its profiles under
// ~/.var/app/<app id>/, in the same layout as the native build's ~/.config or
// dot folder.
constexpr SV kChromeDirs[] = {".config/google-chrome", ".var/app/com.google.Chrome/config/google-chrome"};
// A list with a single entry has just the native folder. Each release channel has its own folder
// and its own row, so its extensions are not mixed with those of the stable browser.
constexpr SV kChromeBetaDirs[] = {".config/google-chrome-beta"};
constexpr SV kChromeDevDirs[] = {".config/google-chrome-unstable",
                                 ".var/app/com.google.ChromeDev/config/google-chrome-unstable"};
constexpr SV kEdgeDirs[] = {".config/microsoft-edge", ".var/app/com.microsoft.Edge/config/microsoft-edge"};
constexpr SV kEdgeBetaDirs[] = {".config/microsoft-edge-beta"};
constexpr SV kEdgeDevDirs[] = {".config/microsoft-edge-dev"};
constexpr SV kBraveDirs[] = {".config/BraveSoftware/Brave-Browser",
                             ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"};
constexpr SV kVivaldiDirs[] = {".config/vivaldi", ".var/app/com.vivaldi.Vivaldi/config/vivaldi"};
constexpr SV kOperaDirs[] = {".config/opera", ".var/app/com.opera.Opera/config/opera"};
constexpr SV kYandexDirs[] = {".config/yandex-browser", ".var/app/ru.yandex.Browser/config/yandex-browser"};
constexpr SV kThoriumDirs[] = {".config/thorium", ".var/app/ru.linux_gaming.thorium/config/thorium"};
constexpr SV kChromiumDirs[] = {".config/chromium", ".var/app/org.chromium.Chromium/config/chromium"};
// Here the Flatpak folder repeats the dot folder directly below the app id, where the Chromium
// browsers above have "config/" without its dot.
constexpr SV kFirefoxDirs[] = {".mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox"};
constexpr SV kWaterfoxDirs[] = {".waterfox", ".var/app/net.waterfox.waterfox/.waterfox"};
constexpr SV kLibreWolfDirs[] = {".librewolf", ".var/app/io.gitlab.librewolf-community/.librewolf"};
constexpr SV kZenDirs[] = {".zen", ".var/app/app.zen_browser.zen/.zen"};

// These names can't be derived from the folder lists: Vivaldi's folder is "vivaldi" but its entry
// is "vivaldi-stable". Where there is a Flatpak app id, it comes last and is tried after the
// native names.
constexpr SV kChromeApps[] = {"google-chrome", "com.google.Chrome"};
constexpr SV kChromeBetaApps[] = {"google-chrome-beta"};
constexpr SV kChromeDevApps[] = {"google-chrome-unstable", "com.google.ChromeDev"};
constexpr SV kEdgeApps[] = {"microsoft-edge", "com.microsoft.Edge"};
constexpr SV kEdgeBetaApps[] = {"microsoft-edge-beta"};
constexpr SV kEdgeDevApps[] = {"microsoft-edge-dev"};
constexpr SV kBraveApps[] = {"brave-browser", "com.brave.Browser"};
constexpr SV kVivaldiApps[] = {"vivaldi-stable", "com.vivaldi.Vivaldi"};
constexpr SV kOperaApps[] = {"opera", "com.opera.Opera"};
constexpr SV kYandexApps[] = {"yandex-browser", "ru.yandex.Browser"};
constexpr SV kThoriumApps[] = {"thorium-browser", "ru.linux_gaming.thorium"};
// Several native names may stand for one browser, so that either "chromium" or "chromium-browser"
// leads to its icon.
constexpr SV kChromiumApps[] = {"chromium", "chromium-browser", "org.chromium.Chromium"};
constexpr SV kFirefoxApps[] = {"firefox", "firefox-esr", "org.mozilla.firefox"};
constexpr SV kWaterfoxApps[] = {"waterfox", "net.waterfox.waterfox"};
constexpr SV kLibreWolfApps[] = {"librewolf", "io.gitlab.librewolf-community"};
constexpr SV kZenApps[] = {"zen", "zen-browser", "app.zen_browser.zen"};

// Short forms of the families for the rows of the table below.
constexpr BrowserFamily C = BrowserFamily::chromium;
constexpr BrowserFamily F = BrowserFamily::firefox;
constexpr BrowserFamily N = BrowserFamily::none;

// A row's position must equal its browser's enumeration value, from Chrome at 0 to Zen at 22,
// because browser_info does not search. A new browser needs the same place in both, and the array
// size raised with it: one row too many doesn't compile, but a missing one leaves an empty row at
// the end without any message. The label becomes part of extension keys and the JSON name part of
// replies, so neither can be changed freely. Rows with `{}` twice have no folders and no icon
// names.
const std::array<BrowserInfo, 23> kTable{{
    {Browser::Chrome, "Chrome", "chrome", C, kChromeDirs, kChromeApps},
    {Browser::ChromeBeta, "ChromeBeta", "chrome_beta", C, kChromeBetaDirs, kChromeBetaApps},
    {Browser::ChromeDev, "ChromeDev", "chrome_dev", C, kChromeDevDirs, kChromeDevApps},
    {Browser::ChromeCanary, "ChromeCanary", "chrome_canary", C, {}, {}},
    {Browser::Edge, "Edge", "edge", C, kEdgeDirs, kEdgeApps},
    {Browser::EdgeBeta, "EdgeBeta", "edge_beta", C, kEdgeBetaDirs, kEdgeBetaApps},
    {Browser::EdgeDev, "EdgeDev", "edge_dev", C, kEdgeDevDirs, kEdgeDevApps},
    {Browser::EdgeCanary, "EdgeCanary", "edge_canary", C, {}, {}},
    {Browser::Brave, "Brave", "brave", C, kBraveDirs, kBraveApps},
    {Browser::Arc, "Arc", "arc", C, {}, {}},
    {Browser::Vivaldi, "Vivaldi", "vivaldi", C, kVivaldiDirs, kVivaldiApps},
    {Browser::Opera, "Opera", "opera", C, kOperaDirs, kOperaApps},
    {Browser::OperaGx, "OperaGx", "opera_gx", C, {}, {}},
    {Browser::Yandex, "Yandex", "yandex", C, kYandexDirs, kYandexApps},
    {Browser::Thorium, "Thorium", "thorium", C, kThoriumDirs, kThoriumApps},
    {Browser::Chromium, "Chromium", "chromium", C, kChromiumDirs, kChromiumApps},
    {Browser::Browser360Se, "Browser360Se", "360se", N, {}, {}},
    {Browser::Browser360Chrome, "Browser360Chrome", "360chrome", N, {}, {}},
    {Browser::QqBrowser, "QqBrowser", "qqbrowser", N, {}, {}},
    {Browser::Firefox, "Firefox", "firefox", F, kFirefoxDirs, kFirefoxApps},
    {Browser::Waterfox, "Waterfox", "waterfox", F, kWaterfoxDirs, kWaterfoxApps},
    {Browser::LibreWolf, "LibreWolf", "librewolf", F, kLibreWolfDirs, kLibreWolfApps},
    {Browser::Zen, "Zen", "zen", F, kZenDirs, kZenApps},
}};

}  // namespace

// A view of the table itself, not a copy.
std::span<const BrowserInfo> browser_table() { return kTable; }

// Takes the row straight by index: Firefox has the value 19 and gets the twentieth row. The
// argument must be one of the enumeration's values, as the index is not checked.
const BrowserInfo& browser_info(Browser browser) { return kTable[static_cast<size_t>(browser)]; }

}  // namespace tw
