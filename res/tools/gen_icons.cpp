// Draws the program's icons pixel by pixel and writes them as .ico files
// (BMP images inside an ICO directory), so that they can be regenerated
// exactly from this source:
//
//   gen_icons <output directory>
//
// IDR_MAINFRAME  32x32 and 16x16, 16 colours: a grey square with a white
//                arrow pointing left above a yellow dashed line and a white
//                arrow pointing right below it.
// IDI_MAIN       16x16 true colour and 32x32 256 colours: a light-blue arrow
//                pointing left.
// IDI_PASSWORD   32x32 256 colours: an open blue folder.
//
// Shapes are given on a 32x32 grid and scaled to the image size.  Each
// pixel's coverage is sampled 4x4; true-colour images keep it as alpha,
// palette images take a pixel when at least half of it is covered.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Point {
  double x, y;
};
using Polygon = std::vector<Point>;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const {
    return r == o.r && g == o.g && b == o.b;
  }
};

// The 16 colours of the standard Windows palette, in its order.
const Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00},
    {0x80, 0x80, 0x00}, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80},
    {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80},
    {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
};
const Rgb kBlack = kVga[0];
const Rgb kDarkGrey = kVga[8];
const Rgb kSilver = kVga[7];
const Rgb kYellow = kVga[11];
const Rgb kWhite = kVga[15];

const Rgb kLightBlue = {0x6C, 0xC4, 0xFF};
const Rgb kArrowEdge = {0x1F, 0x6F, 0xC8};
const Rgb kFolderBack = {0x1A, 0x4F, 0xB0};
const Rgb kFolderFront = {0x3D, 0x8E, 0xF2};
const Rgb kFolderEdge = {0x10, 0x33, 0x7A};
const Rgb kPaper = {0xF4, 0xF4, 0xF4};

// An RGBA canvas.
// A hard canvas takes a colour where at least half of a pixel is covered
// and keeps the palette exact; a soft one blends coverage into alpha.
struct Canvas {
  Canvas(int nSize, bool bHard)
      : n(nSize),
        hard(bHard),
        rgb(nSize * nSize, Rgb{0, 0, 0}),
        alpha(nSize * nSize, 0) {}
  int n;
  bool hard;
  std::vector<Rgb> rgb;
  std::vector<double> alpha;
};

bool Inside(const Polygon& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point& a = poly[i];
    const Point& b = poly[j];
    if ((a.y > y) != (b.y > y) &&
        x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) {
      in = !in;
    }
  }
  return in;
}

// Fills a polygon given on the 32x32 grid.
void Fill(Canvas* c, const Polygon& poly, Rgb colour) {
  const double scale = 32.0 / c->n;
  for (int py = 0; py < c->n; ++py) {
    for (int px = 0; px < c->n; ++px) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double x = (px + (sx + 0.5) / 4) * scale;
          const double y = (py + (sy + 0.5) / 4) * scale;
          if (Inside(poly, x, y)) ++hits;
        }
      }
      if (hits == 0) continue;
      const int i = py * c->n + px;
      if (c->hard) {
        if (hits >= 8) {
          c->rgb[i] = colour;
          c->alpha[i] = 1;
        }
        continue;
      }
      const double a = hits / 16.0;
      const double out = a + c->alpha[i] * (1 - a);
      auto mix = [&](uint8_t src, uint8_t dst) {
        const double v = (src * a + dst * c->alpha[i] * (1 - a)) / out;
        return static_cast<uint8_t>(v + 0.5);
      };
      c->rgb[i] = {mix(colour.r, c->rgb[i].r), mix(colour.g, c->rgb[i].g),
                   mix(colour.b, c->rgb[i].b)};
      c->alpha[i] = out;
    }
  }
}

Polygon Rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The closed outline of a polygon, as quads of the given width.
void Outline(Canvas* c, const Polygon& poly, double width, Rgb colour) {
  const double h = width / 2;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % poly.size()];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    double len = dx * dx + dy * dy;
    if (len == 0) continue;
    len = std::sqrt(len);
    // Normal and direction, each half a line width long.
    const double nx = -dy / len * h;
    const double ny = dx / len * h;
    const double ex = dx / len * h;
    const double ey = dy / len * h;
    Fill(c,
         {{a.x - ex + nx, a.y - ey + ny},
          {b.x + ex + nx, b.y + ey + ny},
          {b.x + ex - nx, b.y + ey - ny},
          {a.x - ex - nx, a.y - ey - ny}},
         colour);
  }
}

// --- the pictures ----------------------------------------------------------

Canvas DrawMainFrame(int n) {
  Canvas c(n, true);
  Fill(&c, Rect(0, 0, 32, 32), kBlack);
  Fill(&c, Rect(2, 2, 30, 30), kDarkGrey);
  Fill(&c, Rect(2, 2, 30, 4), kSilver);
  // Arrow pointing left, above the line.
  Fill(&c,
       {{4, 9.5},
        {12, 3},
        {12, 7.5},
        {27, 7.5},
        {27, 11.5},
        {12, 11.5},
        {12, 16}},
       kWhite);
  // The dashed line.
  for (double x = 4; x < 28; x += 6) Fill(&c, Rect(x, 15, x + 4, 17), kYellow);
  // Arrow pointing right, below the line.
  Fill(&c,
       {{28, 22.5},
        {20, 16},
        {20, 20.5},
        {5, 20.5},
        {5, 24.5},
        {20, 24.5},
        {20, 29}},
       kWhite);
  return c;
}

Canvas DrawMain(int n, bool bHard) {
  Canvas c(n, bHard);
  const Polygon arrow = {{2, 16},  {15, 3},  {15, 10}, {30, 10},
                         {30, 22}, {15, 22}, {15, 29}};
  Fill(&c, arrow, kLightBlue);
  Outline(&c, arrow, n >= 32 ? 1.5 : 2.0, kArrowEdge);
  return c;
}

Canvas DrawPassword(int n) {
  Canvas c(n, true);
  const Polygon back = {{2, 6}, {11, 6}, {13.5, 9}, {27, 9}, {27, 27}, {2, 27}};
  Fill(&c, back, kFolderBack);
  Outline(&c, back, 1.2, kFolderEdge);
  const Polygon paper = {{6, 11.5}, {24, 11.5}, {24, 17}, {6, 17}};
  Fill(&c, paper, kPaper);
  const Polygon front = {{8, 14}, {31, 14}, {26, 27}, {2, 27}};
  Fill(&c, front, kFolderFront);
  Outline(&c, front, 1.2, kFolderEdge);
  return c;
}

// --- ICO writing -----------------------------------------------------------

struct IconImage {
  int n;
  int bpp;                   // 4, 8 or 32
  std::vector<Rgb> palette;  // 2^bpp entries for 4 and 8
  std::vector<uint8_t> bmp;  // BITMAPINFOHEADER, palette, XOR and AND bitmaps
};

void Put16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(x & 0xFF);
  v->push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "gen_icons: %s\n", why.c_str());
  std::exit(1);
}

// A pixel counts as opaque for the AND mask and for palette images when at
// least half of it is covered.
bool Opaque(const Canvas& c, int i) { return c.alpha[i] >= 0.5; }

IconImage Encode(const Canvas& c, int bpp, std::vector<Rgb> palette) {
  IconImage img{c.n, bpp, {}, {}};
  const int n = c.n;
  if (bpp <= 8) {
    // Palette of exactly 2^bpp entries; unused ones black.
    for (int i = 0; i < n * n; ++i) {
      if (!Opaque(c, i)) continue;
      bool found = false;
      for (const Rgb& p : palette) found = found || p == c.rgb[i];
      if (!found) {
        if (bpp == 4) Fail("colour outside the 16-colour palette");
        palette.push_back(c.rgb[i]);
      }
    }
    // Transparent pixels are black in the colour image: where the AND mask
    // lets the screen through, black leaves it unchanged.
    bool hasBlack = false;
    for (const Rgb& p : palette) hasBlack = hasBlack || p == Rgb{0, 0, 0};
    if (!hasBlack) palette.push_back(Rgb{0, 0, 0});
    if (palette.size() > (1u << bpp)) Fail("too many colours");
    palette.resize(1u << bpp, Rgb{0, 0, 0});
    img.palette = palette;
  }
  const int xorStride = ((n * bpp + 31) / 32) * 4;
  const int andStride = ((n + 31) / 32) * 4;
  std::vector<uint8_t>& b = img.bmp;
  Put32(&b, 40);
  Put32(&b, n);
  Put32(&b, 2 * n);
  Put16(&b, 1);
  Put16(&b, bpp);
  Put32(&b, 0);
  Put32(&b, (xorStride + andStride) * n);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 0);
  for (const Rgb& p : img.palette) {
    b.push_back(p.b);
    b.push_back(p.g);
    b.push_back(p.r);
    b.push_back(0);
  }
  // XOR bitmap, bottom row first.
  for (int y = n - 1; y >= 0; --y) {
    std::vector<uint8_t> row(xorStride, 0);
    for (int x = 0; x < n; ++x) {
      const int i = y * n + x;
      if (bpp == 32) {
        const uint8_t a = static_cast<uint8_t>(c.alpha[i] * 255 + 0.5);
        row[x * 4 + 0] = a ? c.rgb[i].b : 0;
        row[x * 4 + 1] = a ? c.rgb[i].g : 0;
        row[x * 4 + 2] = a ? c.rgb[i].r : 0;
        row[x * 4 + 3] = a;
        continue;
      }
      const Rgb colour = Opaque(c, i) ? c.rgb[i] : Rgb{0, 0, 0};
      uint8_t index = 0;
      while (!(img.palette[index] == colour)) ++index;
      if (bpp == 8) {
        row[x] = index;
      } else {
        row[x / 2] |= (x % 2 == 0) ? (index << 4) : index;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // AND mask: 1 where the picture is transparent.
  for (int y = n - 1; y >= 0; --y) {
    std::vector<uint8_t> row(andStride, 0);
    for (int x = 0; x < n; ++x) {
      const int i = y * n + x;
      const bool transparent = bpp == 32 ? c.alpha[i] == 0 : !Opaque(c, i);
      if (transparent) row[x / 8] |= 0x80 >> (x % 8);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return img;
}

void WriteIco(const std::string& path, const std::vector<IconImage>& images) {
  std::vector<uint8_t> out;
  Put16(&out, 0);
  Put16(&out, 1);
  Put16(&out, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const IconImage& img : images) {
    out.push_back(static_cast<uint8_t>(img.n));
    out.push_back(static_cast<uint8_t>(img.n));
    out.push_back(img.bpp == 4 ? 16 : 0);
    out.push_back(0);
    Put16(&out, 1);
    Put16(&out, img.bpp);
    Put32(&out, static_cast<uint32_t>(img.bmp.size()));
    Put32(&out, offset);
    offset += static_cast<uint32_t>(img.bmp.size());
  }
  for (const IconImage& img : images) {
    out.insert(out.end(), img.bmp.begin(), img.bmp.end());
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write " + path);
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_icons <output directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<Rgb> vga(kVga, kVga + 16);

  WriteIco(dir + "/mainframe.ico", {Encode(DrawMainFrame(32), 4, vga),
                                    Encode(DrawMainFrame(16), 4, vga)});
  WriteIco(dir + "/main.ico", {Encode(DrawMain(16, false), 32, {}),
                               Encode(DrawMain(32, true), 8, {})});
  WriteIco(dir + "/password.ico", {Encode(DrawPassword(32), 8, {})});
  return 0;
}
