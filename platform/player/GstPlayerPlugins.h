#pragma once

#include <string_view>

// Which of GStreamer's installed elements a song may bring into play. A song is audio read
// by one source of its own kind, so nothing that shows pictures, reads subtitles, follows a
// playlist or opens further addresses is ever needed. Yet playbin plugs whatever ranks
// highest for what it finds: an "mp3" that holds an HLS playlist gets the HLS demuxer,
// which then opens every address the playlist names (local files, devices, descriptors),
// and a picture given as a song makes playbin try every video sink, DirectFB's included,
// whose library starts threads of its own that crash the program.
namespace GstPlayerPlugins {

// Whether a song may be played through an element factory of this name and class
// ("Codec/Decoder/Audio"): an audio decoder, parser or sink, a container or tag demuxer
// that is not an adaptive or network one, and of the sources only the program's own: its
// HTTP source (HttpSource.h) and its source of local files (HeldFileSource.h).
bool MayPlug(std::string_view name, std::string_view klass);

// Whether a source element is the one a song reads from: HttpSource's for an address,
// HeldFileSource's for a local file.
bool IsSongSource(std::string_view factory, bool localFile);

// Lowers every other element factory to rank NONE, which no autoplugging bin considers (the
// rank stays when its plugin is loaded later, and playbin still makes its helpers by name),
// takes every other source that reads addresses out of the registry, and drops the
// typefinders of plugins left with nothing to plug. Once per process, after gst_init().
void Restrict();

}  // namespace GstPlayerPlugins
