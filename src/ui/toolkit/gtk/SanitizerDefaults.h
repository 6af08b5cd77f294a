#pragma once
// Leak-checker defaults for a program that shows GTK windows and web views, for the
// sanitizer builds of the tests. Include this in exactly one source file of the program
// (it defines the two functions the leak checker looks up at start).
//
// The desktop libraries keep caches for the life of the process (fonts, themes, type
// registrations, the accessibility bridge's bus connection); only their own allocations are
// excused. WebKit's threads keep thread-local
// storage that the leak checker's stop-the-world cannot read (it crashes there), so that
// storage is not scanned.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libcairo.so\nleak:libharfbuzz.so\n"
         "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libgdk_pixbuf-2.0.so\nleak:libatk\n"
         "leak:libayatana\nleak:libdbusmenu\nleak:libX11.so\nleak:libepoxy.so\nleak:libsoup-3.0.so\n"
         "leak:add_to_global_resize\nleak:_dl_resize_dtv\nleak:_dl_map_object_deps\nleak:dl_open_worker\n"
         "leak:libicu\nleak:libgstreamer\nleak:_dlerror_run\nleak:libdbus-1.so\n";
}

extern "C" const char* __lsan_default_options() { return "print_suppressions=0:use_tls=0"; }
