#pragma once
// WebBuild: a web build folder read for serving, as the client's asset table
// holds it. Every file becomes an entry keyed "/" + its path with "/"
// separators and stored as a brotli stream; the SHA-256 of every script file
// and of every non-empty inline script of each document is kept beside them.
// The build step that embeds the interface and the development server that
// serves a folder both read a folder through this, so a folder is served
// with the hashes the embedded build would carry.
//
// A plain value; not shared between threads while being read.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmarix::desktop {

struct WebBuildFile {
  std::string key;
  std::string plain;
  std::string stored;  // brotli
};

struct WebBuild {
  std::vector<WebBuildFile> files;  // by key
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> document_hashes;
};

// The folder's files, or an error text when it cannot be read, has no
// index.html or a file does not compress.
std::expected<WebBuild, std::string> read_web_build(const std::filesystem::path& root);

// "'sha256-<base64>'" of the text, as a policy source.
std::string script_hash(const std::string& text);

// The contents of the document's inline <script> elements (those without a
// src attribute) that are not empty.
std::vector<std::string> inline_scripts(const std::string& html);

}  // namespace velmarix::desktop
