// velmarix-serve-assets: the client's asset serving over HTTP on 127.0.0.1,
// for the page's browser tests and for a look at the page in a browser. It
// answers with the same look-ups, fallbacks, content types and policy header
// as the window's own scheme (shell/asset_server.hpp), from the web build
// embedded in this executable or, with --root, from a web build folder read
// the way the build embeds one.
//
//   velmarix-serve-assets [--port N] [--root DIR]
//                         [--api URL] [--web URL] [--content URL]
//
// The policy's hosts come from --api, --web and --content (default: the
// addresses this build was made for), so a test that answers the page's API
// elsewhere names that address here. Once listening, the tool prints its
// address ("http://127.0.0.1:<port>") on a line of its own; it ends when its
// standard input closes or on SIGTERM. A development tool, never shipped.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "desktop/build_addresses.hpp"
#include "embed/web_build.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"
#include "shell/content_policy.hpp"

namespace {

using namespace velmarix::desktop;

struct Options {
  int port = 0;
  std::string root;
  std::string api{kBuildApiUrl};
  std::string web{kBuildWebUrl};
  std::string content{kBuildContentUrl};
};

int usage() {
  std::fprintf(stderr,
               "usage: velmarix-serve-assets [--port N] [--root DIR] [--api URL] [--web URL] [--content URL]\n");
  return 2;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  bool content_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
      o.port = static_cast<int>(port);
    } else if (arg == "--root") {
      o.root = value;
    } else if (arg == "--api") {
      o.api = value;
    } else if (arg == "--web") {
      o.web = value;
    } else if (arg == "--content") {
      o.content = value;
      content_given = true;
    } else {
      return std::nullopt;
    }
  }
  // As in the build: content comes from the API's address unless named.
  if (!content_given) o.content = o.api;
  return o;
}

// A folder's build as a table; the table's entries point into `build`.
struct FolderTable {
  WebBuild build;
  std::unique_ptr<AssetTable> table;
};

std::optional<FolderTable> folder_table(const std::string& root) {
  auto build = read_web_build(root);
  if (!build) {
    std::fprintf(stderr, "velmarix-serve-assets: %s\n", build.error().c_str());
    return std::nullopt;
  }
  FolderTable out{std::move(*build), nullptr};
  std::vector<AssetEntry> entries;
  for (const auto& file : out.build.files) {
    entries.push_back(
        {file.key, std::span(reinterpret_cast<const std::uint8_t*>(file.stored.data()), file.stored.size())});
  }
  out.table = std::make_unique<AssetTable>(std::move(entries), out.build.script_hashes, out.build.document_hashes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) return usage();
  std::optional<FolderTable> folder;
  if (!options->root.empty()) {
    folder = folder_table(options->root);
    if (!folder) return 1;
  }
  const AssetTable& table = folder ? *folder->table : embedded_assets();
  const ContentPolicy policy = content_policy(options->api, options->web, options->content);

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    // The path as sent, still percent-encoded, as the window's scheme sees it.
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    auto answer = serve_asset(table, policy, path.empty() ? "/" : path);
    if (!answer) {
      response.status = 404;
      return;
    }
    if (answer->policy) response.set_header("Content-Security-Policy", *answer->policy);
    response.set_content(reinterpret_cast<const char*>(answer->body.data()), answer->body.size(),
                         answer->content_type.c_str());
  });
  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "velmarix-serve-assets: cannot listen on 127.0.0.1:%d\n", options->port);
    return 1;
  }
  std::printf("http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  // The harness that started the tool holds its standard input: when that
  // closes, for whatever reason, the server goes with it.
  std::thread([&server] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    server.stop();
  }).detach();
  server.listen_after_bind();
  return 0;
}
