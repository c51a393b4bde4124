// The start-up baseline: a minimal Qt Widgets program that makes one HTTP GET (libcurl,
// blocking, as the window's first lookup is) and then shows a 120 x 120 borderless tool
// window.
//
//     bench_minimal_window URL

#include <curl/curl.h>

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

namespace {
struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_minimal_window URL\n");
    return 2;
  }
  std::string body;
  {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy.get()) != CURLE_OK) std::fprintf(stderr, "GET failed\n");
  }
  QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.setWindowTitle(QStringLiteral("minimal"));
  window.resize(120, 120);
  window.show();
  return app.exec();
}
