// The page's files (src/web/page/), built into the program: nothing is read from disk or fetched at
// run time, so the page works on a set without internet.
#pragma once

#include <span>
#include <string_view>

namespace tarvo::web {

struct PageFile {
  std::string_view name;         // "index.html", "app.js", ...
  std::string_view contentType;  // "text/html; charset=utf-8", ...
  std::string_view body;
};

// Every file of the page; made at build time.
std::span<const PageFile> pageFiles();
// The file of that name; nullptr for none.
const PageFile* pageFile(std::string_view name);

}  // namespace tarvo::web
