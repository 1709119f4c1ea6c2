// Opening a web address in the user's default browser.
#pragma once

#include <string>

namespace zumar {

// Asks the desktop to open `url` in the default web browser and returns at once; a desktop
// without a browser handler ignores the request silently. UI thread; does not wait for the
// browser. open_url_posix.cpp hands it to xdg-open.
void open_url(const std::string& url);

} // namespace zumar
