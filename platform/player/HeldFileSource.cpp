#include "HeldFileSource.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <new>

namespace HeldFileSource {

namespace {

constexpr char kProtocol[] = "tunewisp-file";

// The files handed out, by the number in their uri; an element takes its own reference when
// it is given the uri, so a file lives as long as the player or an element holds it.
std::mutex registryMutex;
std::map<quint64, std::weak_ptr<File>> registry;  // guarded by registryMutex
quint64 lastTicket = 0;                            // guarded by registryMutex

std::shared_ptr<File> Find(quint64 ticket) {
  std::lock_guard lock(registryMutex);
  const auto found = registry.find(ticket);
  return found != registry.end() ? found->second.lock() : nullptr;
}

quint64 Enter(const std::shared_ptr<File>& file) {
  std::lock_guard lock(registryMutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  registry.emplace(++lastTicket, file);
  return lastTicket;
}

bool ReadAt(int fd, qint64 offset, char* data, qint64 length) {
  qint64 done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, data + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// Where the audio starts when the file opens with ID3v2 tags bigger than a parser should
// read (a tag may be followed by another); 0 when it opens with no such tag.
qint64 PastOversizedTags(int fd, qint64 size) {
  qint64 at = 0;
  for (int tags = 0; tags < 4; ++tags) {
    std::array<unsigned char, 10> header{};
    if (at + 10 > size || !ReadAt(fd, at, reinterpret_cast<char*>(header.data()), 10)) break;
    const bool synchsafe = (header[6] | header[7] | header[8] | header[9]) < 0x80;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xff || !synchsafe) break;
    const qint64 body = (qint64{header[6]} << 21) | (qint64{header[7]} << 14) | (qint64{header[8]} << 7) | header[9];
    const qint64 footer = (header[5] & 0x10) != 0 ? 10 : 0;
    at += 10 + body + footer;
  }
  return at > kLongestParsedTag && at < size ? at : 0;
}

}  // namespace

std::optional<Opened> Open(const std::string& path, QString* why) {
  const auto fail = [why](const QString& reason) -> std::optional<Opened> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  auto file = std::make_shared<File>();
  file->fd.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file->fd.Valid()) return fail(qt_error_string(errno));
  struct stat info {};
  if (fstat(file->fd.Get(), &info) != 0) return fail(qt_error_string(errno));
  if (!S_ISREG(info.st_mode)) return fail(QStringLiteral("not a regular file"));
  // Checked: reads may wait for the disk as any file's do.
  const int flags = fcntl(file->fd.Get(), F_GETFL);
  if (flags < 0 || fcntl(file->fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(qt_error_string(errno));
  file->end = static_cast<qint64>(info.st_size);
  file->start = PastOversizedTags(file->fd.Get(), file->end);
  std::array<unsigned char, 4> magic{};
  if (ReadAt(file->fd.Get(), file->start, reinterpret_cast<char*>(magic.data()), 4)) {
    const bool flac = std::equal(magic.begin(), magic.end(), "fLaC");
    const bool id3 = magic[0] == 'I' && magic[1] == 'D' && magic[2] == '3';
    const bool mpegAudio = magic[0] == 0xff && (magic[1] & 0xe0) == 0xe0;
    file->pushed = flac || id3 || mpegAudio;
  }
  // The name's extension goes with the uri: typefinding takes it as a hint.
  std::string extension;
  if (const auto dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.') {
    const std::string_view tail = std::string_view(path).substr(dot + 1);
    if (!tail.empty() && tail.size() <= 5 &&
        std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      extension = "." + std::string(tail);
  }
  const quint64 ticket = Enter(file);
  return Opened{std::string(kProtocol) + ":///" + std::to_string(ticket) + extension, std::move(file)};
}

}  // namespace HeldFileSource

// The element itself: a byte source in pull and push mode, seekable, of the stream's size.
namespace {

struct SourceState {
  std::shared_ptr<HeldFileSource::File> file;
  std::string uri;
};

struct TunewispFileSrc {
  GstBaseSrc parent;
  SourceState* state;  // constructed in place, in `storage`, at init
  alignas(SourceState) unsigned char storage[sizeof(SourceState)];
};
struct TunewispFileSrcClass {
  GstBaseSrcClass parent_class;
};

void tunewisp_file_src_uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(TunewispFileSrc, tunewisp_file_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, tunewisp_file_src_uri_handler_init))

#define TUNEWISP_FILE_SRC(obj) (reinterpret_cast<TunewispFileSrc*>(obj))

GstStaticPadTemplate sourceTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void finalize(GObject* object) {
  TUNEWISP_FILE_SRC(object)->state->~SourceState();
  G_OBJECT_CLASS(tunewisp_file_src_parent_class)->finalize(object);
}

gboolean start(GstBaseSrc* base) {
  if (TUNEWISP_FILE_SRC(base)->state->file) return TRUE;
  GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("The song's file is no longer held open."), (nullptr));
  return FALSE;
}

gboolean stop(GstBaseSrc*) { return TRUE; }

gboolean isSeekable(GstBaseSrc*) { return TRUE; }

// FLAC and MP3 are offered for pushing only, as an HTTP song is: a parser pulling a file
// reads it in chunks of 64 KB (a short song at once), and then how far the file has been read
// says nothing of how far the song has been decoded (see File::readTo). Other kinds keep
// pulling: oggdemux reads its length from the last page only when it pulls.
gboolean query(GstBaseSrc* base, GstQuery* query) {
  const auto& file = TUNEWISP_FILE_SRC(base)->state->file;
  if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING || !file || !file->pushed)
    return GST_BASE_SRC_CLASS(tunewisp_file_src_parent_class)->query(base, query);
  gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEEKABLE, 1, -1, 0);
  gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
  return TRUE;
}

gboolean getSize(GstBaseSrc* base, guint64* size) {
  const auto& file = TUNEWISP_FILE_SRC(base)->state->file;
  if (!file) return FALSE;
  *size = static_cast<guint64>(file->StreamBytes());
  return TRUE;
}

GstFlowReturn fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  const auto& file = TUNEWISP_FILE_SRC(base)->state->file;
  if (!file) return GST_FLOW_ERROR;
  const qint64 total = file->StreamBytes();
  if (static_cast<qint64>(offset) >= total) return GST_FLOW_EOS;
  const qint64 wanted = std::min<qint64>(length, total - static_cast<qint64>(offset));
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  qint64 done = 0;
  while (done < wanted) {
    const ssize_t got = pread(file->fd.Get(), map.data + done, static_cast<size_t>(wanted - done),
                              static_cast<off_t>(file->start + static_cast<qint64>(offset) + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(base, RESOURCE, READ, (nullptr), ("%s", g_strerror(error)));
      return GST_FLOW_ERROR;
    }
    if (got == 0) break;  // the file shrank while it played
    done += got;
  }
  gst_buffer_unmap(buffer, &map);
  if (done == 0) return GST_FLOW_EOS;
  gst_buffer_set_size(buffer, static_cast<gsize>(done));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + static_cast<guint64>(done);
  qint64 reached = file->readTo.load();
  const qint64 now = static_cast<qint64>(offset) + done;
  while (now > reached && !file->readTo.compare_exchange_weak(reached, now)) {
  }
  return GST_FLOW_OK;
}

void tunewisp_file_src_class_init(TunewispFileSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sourceTemplate);
  gst_element_class_set_static_metadata(element, "Held file source", "Source/File",
                                        "Reads a song from a file the program holds open", "Tunewisp");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = &start;
  base->stop = &stop;
  base->is_seekable = &isSeekable;
  base->query = &query;
  base->get_size = &getSize;
  base->fill = &fill;
}

void tunewisp_file_src_init(TunewispFileSrc* self) {
  self->state = new (self->storage) SourceState();
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

GstURIType uriType(GType) { return GST_URI_SRC; }

const gchar* const* uriProtocols(GType) {
  static const gchar* const protocols[] = {HeldFileSource::kProtocol, nullptr};
  return protocols;
}

gchar* getUri(GstURIHandler* handler) {
  const std::string& uri = TUNEWISP_FILE_SRC(handler)->state->uri;
  return uri.empty() ? nullptr : g_strdup(uri.c_str());
}

gboolean setUri(GstURIHandler* handler, const gchar* uri, GError** error) {
  SourceState* state = TUNEWISP_FILE_SRC(handler)->state;
  const std::string_view text(uri != nullptr ? uri : "");
  const std::string prefix = std::string(HeldFileSource::kProtocol) + ":///";
  quint64 ticket = 0;
  std::shared_ptr<HeldFileSource::File> file;
  if (text.starts_with(prefix)) {
    const std::string_view rest = text.substr(prefix.size());
    const auto [end, result] = std::from_chars(rest.data(), rest.data() + rest.size(), ticket);
    if (result == std::errc() && end != rest.data()) file = HeldFileSource::Find(ticket);
  }
  if (!file) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "no song's file is held for %s", uri);
    return FALSE;
  }
  state->file = std::move(file);
  state->uri = std::string(text);
  return TRUE;
}

void tunewisp_file_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = &uriType;
  handler->get_protocols = &uriProtocols;
  handler->get_uri = &getUri;
  handler->set_uri = &setUri;
}

}  // namespace

void HeldFileSource::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_element_register(nullptr, std::string(kFactory).c_str(), GST_RANK_PRIMARY, tunewisp_file_src_get_type());
  });
}
