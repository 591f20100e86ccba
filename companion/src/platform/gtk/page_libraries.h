#pragma once
// What the window's page leaves behind in this process once it is let go: the pages of WebKit's
// libraries and of the graphics drivers it brought in stay mapped here, unused while the
// window is hidden.

namespace vc::gtk {

// Asks the system to take back the pages of those libraries that this process alone holds
// (pages another process maps too stay). Nothing is lost: a page read again later comes back
// from its file. Does nothing where the system offers no such request.
void hand_back_page_libraries();

}  // namespace vc::gtk
