#pragma once
// Install paths with every character a shell might treat specially.

#include <string>
#include <vector>

namespace quillvane::testing {

struct PathCase {
  int line;
  std::string path;
};

inline const std::vector<PathCase> POSIX_PATHS = {
    {__LINE__, "/usr/local/bin/quillvane-hook"},    {__LINE__, "/opt/Quill Vane/quillvane-hook"},
    {__LINE__, "/home/o'brien/bin/quillvane-hook"}, {__LINE__, "/home/dev/$HOME/quillvane-hook"},
    {__LINE__, "/tmp/a`id`b/quillvane-hook"},       {__LINE__, "/opt/(x)/quillvane-hook"},
    {__LINE__, "/opt/R&D/quillvane-hook"},          {__LINE__, "/opt/100%/quillvane-hook"},
    {__LINE__, "/opt/a;b/quillvane-hook"},          {__LINE__, "/home/zo\xC3\xAB/quillvane-hook"},
    {__LINE__, "/opt/a\\b/\"q\"/quillvane-hook"},   {__LINE__, "/opt/*/?/[x]/quillvane-hook"},
    {__LINE__, "/opt/~x/#y/|z/quillvane-hook"},     {__LINE__, "/opt/tab\there/quillvane-hook"},
};

inline const std::vector<PathCase> WINDOWS_PATHS = {
    {__LINE__, "C:\\Tools\\quillvane-hook.exe"},
    {__LINE__, "C:\\Program Files\\QuillVane\\quillvane-hook.exe"},
    {__LINE__, "C:\\Users\\O'Brien\\QuillVane\\quillvane-hook.exe"},
    {__LINE__, "C:\\Users\\dev\\$env\\quillvane-hook.exe"},
    {__LINE__, "C:\\a`b\\quillvane-hook.exe"},
    {__LINE__, "C:\\Program Files (x86)\\QuillVane\\quillvane-hook.exe"},
    {__LINE__, "C:\\R&D\\quillvane-hook.exe"},
    {__LINE__, "C:\\100%\\quillvane-hook.exe"},
    {__LINE__, "C:\\a;b\\quillvane-hook.exe"},
    {__LINE__, "C:\\Users\\Zo\xC3\xAB\\quillvane-hook.exe"},
    // U+2019, which PowerShell reads as a single quote.
    {__LINE__, "C:\\Users\\Jos\xC3\xA9\xE2\x80\x99s tools\\quillvane-hook.exe"},
    {__LINE__, "\\\\server\\share\\quillvane-hook.exe"},
    {__LINE__, "D:\\{x}\\@home\\#1,2\\quillvane-hook.exe"},
};

}  // namespace quillvane::testing
