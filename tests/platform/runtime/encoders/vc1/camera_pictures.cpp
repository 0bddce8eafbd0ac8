/*
 * Has FFmpeg unpack the clip's opening frames into a raw temporary file, then cuts that file into
 * pictures.
 */
#include "camera_pictures.h"

#include <fstream>
#include <string>

#include "ffmpeg_media.h"
#include "temp_dir.h"

std::vector<TestPicture> CameraPictures(int count) {
    std::string path = std::string(XWMV_TESTDATA_DIR) + "/wmv3-main-768x576.wmv";
    if (!std::ifstream(path)) return {};
    TempDir dir;
    std::string raw = dir.file("clip.yuv");
    // A failed run also returns an empty list, just as a missing clip does.
    if (!support::RunFfmpeg(
            {"-i", path, "-frames:v", std::to_string(count), "-pix_fmt", "yuv420p", "-f", "rawvideo", raw}))
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<TestPicture> pictures;
    for (int i = 0; i < count; ++i) {
        TestPicture picture(768, 576);
        // A clip shorter than `count` ends here, keeping the whole frames already read.
        if (!in.read(reinterpret_cast<char*>(picture.bytes.data()), std::streamsize(picture.bytes.size()))) break;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}
