#include "assets/asset_handler.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "assets/path_unescape.hpp"
#include "assets/serve_file_content.hpp"
#include "server/status_error.hpp"
#include "text/system_error.hpp"

namespace vellum::assets {

namespace {

// The decoded path goes back to the client as a header value, so control bytes (a CR LF
// would end the header) are blanked. "#" and "?" would make the rest a fragment or a query,
// and "%" would be read as an escape, so those three are escaped; everything else is sent as
// it was decoded.
std::string LocationFor(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '#') {
      out += "%23";
    } else if (c == '?') {
      out += "%3F";
    } else if (c == '%') {
      out += "%25";
    } else {
      out.push_back((u < 0x20 && u != '\t') || u == 0x7F ? ' ' : c);
    }
  }
  out.push_back('/');
  return out;
}

std::string_view BaseName(std::string_view name) {
  // memrchr, since a backward search of a view goes byte by byte.
  const void* slash = name.empty() ? nullptr : ::memrchr(name.data(), '/', name.size());
  if (slash == nullptr) return name;
  return name.substr(static_cast<std::size_t>(static_cast<const char*>(slash) - name.data()) + 1);
}

Error StatFailure(const AssetRoot& root, std::string_view name, int err) {
  return Error::Message("stat " + root.rootDir() + "/" + std::string(name) + ": " +
                        text::SystemErrorText(err));
}

asio::awaitable<Error> ServeAsset(server::RequestContext& context, const AssetRoot& root) {
  // The captured value is still escaped only when routing matched the request's raw path;
  // one taken from the decoded path is decoded already, and decoding it again would let
  // "a%2541.png" reach the file "aA.png", past any rule on the name as sent.
  std::string_view rest = context.PathParam("*");
  std::string decoded;
  if (!context.request().raw_path.empty()) {
    if (Error e = UnescapePath(rest, decoded)) {
      co_return Error::Wrap("failed to unescape path variable: ", e);
    }
    rest = decoded;
  }
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // Nearly every name is clean already and is used where it lies, without a copy.
  std::string cleaned;
  std::string_view name = rest;
  if (!IsClean(rest)) {
    cleaned = CleanPath(rest);
    name = cleaned;
  }

  struct stat st {};
  // A plain file: one fresh stat, and the thread's kept descriptor (and bytes) when the file
  // is unchanged.
  const AssetRoot::Regular regular = root.OpenRegular(name, st);
  if (regular.missing) co_return server::NotFoundError();
  if (regular.file) {
    co_await ServeFileContent(
        context.response, context.request(), BaseName(name),
        ModTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
        FileContent{regular.file->get(), static_cast<std::int64_t>(st.st_size),
                    http::FileStamp(st)},
        regular.kept);
    co_return Error();
  }

  // Anything else; the descriptor of the existence check is the one served.
  FileHandle file = root.Open(name);
  if (!file.valid() || ::fstat(file.get(), &st) != 0) co_return server::NotFoundError();

  if (S_ISDIR(st.st_mode)) {
    const std::string_view path = context.request().path;
    if (path.empty() || path.back() != '/') {
      context.response.Header().Set("Location", LocationFor(path));
      context.response.WriteStatus(301);
      co_return Error();
    }
    cleaned = CleanPath(std::string(name) + "/index.html");
    name = cleaned;
    file = root.Open(name);
    if (!file.valid()) co_return server::NotFoundError();
    if (::fstat(file.get(), &st) != 0) co_return StatFailure(root, name, errno);
  }
  // Only a plain file has the fixed length that a file reply announces; a device, a pipe, a
  // socket or a directory called index.html is not served.
  if (!S_ISREG(st.st_mode)) co_return server::NotFoundError();

  co_await ServeFileContent(
      context.response, context.request(), BaseName(name),
      ModTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
      FileContent{file.get(), static_cast<std::int64_t>(st.st_size), http::FileStamp(st)});
  co_return Error();
}

}  // namespace

server::RouteHandler AssetHandler(std::shared_ptr<const AssetRoot> root) {
  return [root = std::move(root)](server::RequestContext& context) -> asio::awaitable<Error> {
    return ServeAsset(context, *root);
  };
}

}  // namespace vellum::assets
