// A QGIS layer style (.qml) beside a map's GeoTIFF: the picture's shades
// as discrete classes of gdop_m, so that the file opens in QGIS as the PNG
// looks.
#include <array>
#include <cstdio>
#include <string>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"

namespace gdop_outputs {

namespace {

std::string Hex(const std::array<unsigned char, 3>& c) {
    char h[8];
    std::snprintf(h, sizeof h, "#%02x%02x%02x", c[0], c[1], c[2]);
    return h;
}

std::string Item(const std::string& value, const std::string& colour, const std::string& label) {
    return "          <item value=\"" + value + "\" color=\"" + colour +
           "\" alpha=\"255\" label=\"" + label + "\"/>\n";
}

}  // namespace

void Write_Qgis_Style(int fd, const std::string& name, const Colour_Scale& scale) {
    const std::vector<double>& l = scale.levels_km;
    if (l.size() < 2) throw Output_Error(name + ": a style needs at least two levels");
    const std::size_t shades = l.size() - 1;
    auto colour = [&](std::size_t k) {
        return Hex(Shade_Colour(
            shades > 1 ? static_cast<double>(k) / static_cast<double>(shades - 1) : 0.0));
    };
    // QGIS's discrete classes hold the values up to their own: a shade's
    // upper level in m, as the band's unit is.
    std::string items;
    for (std::size_t k = 0; k < shades; ++k)
        items += Item(Number_Text(l[k + 1] * 1000.0), colour(k),
                      Number_Text(l[k]) + " - " + Number_Text(l[k + 1]) + " km");
    items += Item("inf", colour(shades - 1), "> " + Number_Text(l.back()) + " km");
    const std::string text =
        "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
        "<qgis version=\"3.22\" styleCategories=\"Symbology\">\n"
        "  <pipe>\n"
        "    <rasterrenderer type=\"singlebandpseudocolor\" band=\"1\" opacity=\"1\" "
        "alphaBand=\"-1\" classificationMin=\"" +
        Number_Text(l.front() * 1000.0) + "\" classificationMax=\"" +
        Number_Text(l.back() * 1000.0) +
        "\">\n"
        "      <rastershader>\n"
        "        <colorrampshader colorRampType=\"DISCRETE\" classificationMode=\"1\" "
        "clip=\"0\" minimumValue=\"" +
        Number_Text(l.front() * 1000.0) + "\" maximumValue=\"" + Number_Text(l.back() * 1000.0) +
        "\">\n" + items +
        "        </colorrampshader>\n"
        "      </rastershader>\n"
        "    </rasterrenderer>\n"
        "  </pipe>\n"
        "</qgis>\n";
    Write_All(fd, text.data(), text.size(), name);
}

}  // namespace gdop_outputs
