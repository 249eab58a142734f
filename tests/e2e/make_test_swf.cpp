// Writes a small animated SWF made by the test writer (for the end-to-end scripts).
#include "fixtures/swf_writer.hpp"

#include <iostream>

// Builds twelve frames of one red square that is placed once and then moved right, so each frame
// differs from the last. Any argument count but one returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_test_swf OUT.swf\n";
        return 2;
    }
    using namespace orvex::test;
    SwfWriter w(10, 160, 120, 12.0);
    ShapeBuilder square;
    square.rect(0, 0, 800, 800, square.add_fill(solid_fill({200, 30, 30})));
    w.define_shape(1, square);
    for (int f = 0; f < 12; ++f) {
        if (f == 0) {
            w.place(1, 1, orvex::swf::Matrix{65536, 0, 0, 65536, 0, 400});
        } else {
            // The offset is absolute, not a step: frame 11 stands at 1760 twips.
            w.modify(1, orvex::swf::Matrix{65536, 0, 0, 65536, f * 160, 400});
        }
        w.show_frame();
    }
    w.write(argv[1], orvex::swf::Compression::Zlib);
    return 0;
}
