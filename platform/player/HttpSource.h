#pragma once

// The source element that a song's http or https address is read through: the program's
// own transport (the libcurl module that the lookups use) streaming into GStreamer, so that
// no second HTTP stack (libsoup, glib-networking, gio's TLS) is ever loaded. It answers seeks
// with Range requests, reads a byte offset at a time from one response, and turns the
// server's status into GStreamer's errors (404 is "Not Found"). A body cut mid-way is asked
// for again from where it stopped, a few times in a row at most. A silent server fails within
// the stream's stall bound; the credentials in an address never reach a log.
namespace HttpSource {

inline constexpr const char* kFactoryName = "tunewisphttpsrc";

// Registers the element for the process, ranked above every other http source, once, after
// gst_init. False when GStreamer refused it.
bool Register();

}  // namespace HttpSource
