#include "app/pages/about_model.hpp"

#include <algorithm>

namespace loader::app::pages {

const std::vector<Credit> CREDITS = {
    {"Inter, the text face", "The Inter Project Authors, SIL Open Font Licence 1.1"},
    {"Cinzel, the heading face", "The Cinzel Project Authors, SIL Open Font Licence 1.1"},
    {"Prata, the Play button", "The Prata Project Authors, SIL Open Font Licence 1.1"},
    {"Alegreya Sans and Alegreya SC", "The Alegreya Project Authors, SIL Open Font Licence 1.1"},
    {"Faustina", "The Faustina Project Authors, SIL Open Font Licence 1.1"},
    {"Spectral and Spectral SC", "The Spectral Project Authors, SIL Open Font Licence 1.1"},
    {"Vollkorn and Vollkorn SC", "The Vollkorn Project Authors, SIL Open Font Licence 1.1"},
    {"Texturina", "The Texturina Project Authors, SIL Open Font Licence 1.1"},
    {"Crimson Pro", "The Crimson Pro Project Authors, SIL Open Font Licence 1.1"},
    {"IM Fell English SC", "Igino Marini, SIL Open Font Licence 1.1"},
    {"Grenze and Grenze Gotisch", "The Grenze Project Authors, SIL Open Font Licence 1.1"},
    {"Cabin", "The Cabin Project Authors, SIL Open Font Licence 1.1"},
    {"Marcellus SC", "Brian J. Bonislawsky (Astigmatic), SIL Open Font Licence 1.1"},
    {"Gentium Book Plus", "SIL International, SIL Open Font Licence 1.1"},
    {"Cormorant SC", "The Cormorant Project Authors, SIL Open Font Licence 1.1"},
    {"Lucide, the icons", "Lucide Contributors, ISC Licence"},
    {"Dear ImGui, the window toolkit", "Omar Cornut and contributors, MIT Licence"},
    // The libraries the program links, as Debian ships them.
    {"GLFW, the window and its input", "Marcus Geelnard and Camilla L\u00F6wy, zlib Licence"},
    {"FreeType, the glyph rasteriser", "The FreeType Project, FreeType Licence"},
    {"libcurl, the web transfers", "Daniel Stenberg and contributors, curl Licence"},
    {"OpenSSL, TLS and digests", "The OpenSSL Project Authors, Apache Licence 2.0"},
    {"libsodium, signatures", "Frank Denis, ISC Licence"},
    {"zlib", "Jean-loup Gailly and Mark Adler, zlib Licence"},
    {"bzip2", "Julian Seward, BSD-style bzip2 Licence"},
    {"XZ Utils' liblzma", "Lasse Collin and contributors, public domain"},
    {"Zstandard", "Yann Collet and Meta Platforms, BSD 3-Clause Licence"},
    {"libarchive", "Tim Kientzle and contributors, BSD 2-Clause Licence"},
    {"libspng, the pictures", "Randy and contributors, BSD 2-Clause Licence"},
    {"libsecret, the credential store", "Collabora and Red Hat, LGPL 2.1 or later"},
    {"The Vulkan loader", "The Khronos Group, Valve and LunarG, Apache Licence 2.0"},
    {"{fmt}", "Victor Zverovich and contributors, MIT Licence"},
    {"JSON for Modern C++", "Niels Lohmann, MIT Licence"},
};

float wordmark_width(float column) {
  return std::min(column, 420.0f);
}

}  // namespace loader::app::pages
