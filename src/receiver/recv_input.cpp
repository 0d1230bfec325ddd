// SPDX-License-Identifier: MIT
// FFmpeg demuxing, decoding and gray conversion for every kind of input. Files
// are opened through the "file" protocol only (no URL in a file name or a
// playlist reaches the network; a named pipe through "pipe" on a descriptor
// of ours, so that no open blocks) and image names are never read as
// sequence patterns. FFmpeg's own log is silenced: each failure becomes one line of
// ours. Packets that fail to decode are skipped, as a player would, but an
// input that yields no picture at all says why. Where the decoder's first
// plane already is 8-bit luma (every YUV video) it is copied as the gray
// picture; anything else goes through swscale. read_gray_frames opens the
// input (start_reading), then feeds the decoder one packet at a time
// (feed_decoder) and hands out the frames it has ready (deliver_ready_frames);
// at the end, check_read_end says whether anything was missing.
#include "receiver/recv_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qrbeam::receiver {

namespace {

std::string av_error_text(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

bool has_image_extension(std::string const& name)
{
    static char const* const extensions[] = {".png", ".jpg", ".jpeg", ".pgm",  ".ppm", ".pbm",
                                             ".pnm", ".bmp", ".tif",  ".tiff", ".webp"};
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find_if(std::begin(extensions), std::end(extensions),
                        [&](char const* e) { return ext == e; }) != std::end(extensions);
}

void list_directory(std::string const& dir, std::vector<Input_source>& out,
                    std::vector<std::string>& errors)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        errors.push_back("cannot read '" + dir + "': " + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !has_image_extension(name))
            continue;
        struct stat st
        {
        };
        std::string path = dir + "/" + name;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string prefix = dir;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    for (auto const& name : names)
        out.push_back({prefix + name, false, false});
}

// Linux's character device major number of video4linux devices.
constexpr unsigned v4l2_major = 81;

int interrupt_requested(void* opaque)
{
    return static_cast<std::atomic<bool> const*>(opaque)->load() ? 1 : 0;
}

// The counter-clockwise turn and mirror a stream's display matrix asks for.
void read_display_matrix(AVStream const* stream, int& ccw_degrees, bool& mirror)
{
    ccw_degrees = 0;
    mirror = false;
    size_t size = 0;
    uint8_t const* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!side || size < 9 * sizeof(int32_t))
        return;
    int32_t m[9];
    std::memcpy(m, side, sizeof m);
    mirror = int64_t(m[0]) * m[4] - int64_t(m[1]) * m[3] < 0;
    if (mirror)
        av_display_matrix_flip(m, 1, 0);
    double angle = av_display_rotation_get(m);
    if (std::isnan(angle))
        return;
    int quarter = static_cast<int>(std::lround(angle / 90.0));
    ccw_degrees = ((quarter % 4) + 4) % 4 * 90;
}

// Owns everything FFmpeg hands out for one input.
struct Av_input
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int pipe_fd = -1; // a named pipe's descriptor, read through FFmpeg's "pipe:" protocol

    ~Av_input()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (pipe_fd >= 0)
            close(pipe_fd);
    }
};

// Opens a named pipe without waiting for a writer (a plain open would block
// where no stop request reaches it), then waits, polling stop, until a writer
// has sent something or come and gone. The descriptor stays non-blocking, so
// FFmpeg's reads return to its interrupt check while the writer is quiet.
// -1 when stopped, or with error set when the pipe cannot be opened.
int open_named_pipe(std::string const& path, std::atomic<bool> const& stop, std::string& error)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return -1;
    }
    while (!stop.load()) {
        // Linux reports no hang-up on a pipe that never had a writer.
        pollfd ready{fd, POLLIN, 0};
        int n = poll(&ready, 1, 100);
        if (n > 0)
            return fd;
        if (n < 0 && errno != EINTR) {
            error = "cannot read '" + path + "': " + std::strerror(errno);
            break;
        }
    }
    close(fd);
    return -1;
}

std::string cannot_read(Input_source const& source, std::string const& why)
{
    return "cannot read '" + source.path + "': " + why;
}

void silence_ffmpeg_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        avdevice_register_all();
    });
}

// Where FFmpeg opens an input from.
struct Demux_source
{
    std::string url;
    AVInputFormat const* forced = nullptr; // the camera's device format, or null
    AVDictionary* options = nullptr;       // protocol and pattern options

    ~Demux_source() { av_dict_free(&options); }
};

// A camera is opened through FFmpeg's V4L2 device; a named pipe through
// "pipe:" on a descriptor of ours (in.pipe_fd, opened here); anything else
// through "file:" only. No name is read as an image sequence pattern. False
// when stopped while a pipe waits for its writer, or with error set.
bool choose_demux_source(Input_source const& source, std::atomic<bool> const& stop, Av_input& in,
                         Demux_source& where, std::string& error)
{
    if (source.is_camera) {
        where.url = source.path;
        where.forced = av_find_input_format("video4linux2");
        if (!where.forced) {
            error = cannot_read(source, "no V4L2 support in this FFmpeg");
            return false;
        }
        return true;
    }
    struct stat st
    {
    };
    if (stat(source.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        in.pipe_fd = open_named_pipe(source.path, stop, error);
        if (in.pipe_fd < 0) {
            return false;
        }
        where.url = "pipe:" + std::to_string(in.pipe_fd);
        av_dict_set(&where.options, "protocol_whitelist", "pipe", 0);
    } else {
        where.url = "file:" + source.path;
        av_dict_set(&where.options, "protocol_whitelist", "file", 0);
    }
    av_dict_set(&where.options, "pattern_type", "none", 0);
    return true;
}

// Opens the container and reads its stream information; `stop` interrupts
// FFmpeg's blocking reads from here on. False with error set, or when stopped.
bool open_demuxer(Input_source const& source, std::atomic<bool> const& stop, Av_input& in,
                  std::string& error)
{
    silence_ffmpeg_once();
    in.format = avformat_alloc_context();
    if (!in.format) {
        error = cannot_read(source, "out of memory");
        return false;
    }
    in.format->interrupt_callback.callback = interrupt_requested;
    in.format->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&stop);
    Demux_source where;
    if (!choose_demux_source(source, stop, in, where, error)) {
        return false;
    }
    int err = avformat_open_input(&in.format, where.url.c_str(), where.forced, &where.options);
    if (err < 0) {
        error = cannot_read(source, av_error_text(err));
        return false;
    }
    err = avformat_find_stream_info(in.format, nullptr);
    if (err < 0) {
        error = cannot_read(source, av_error_text(err));
        return false;
    }
    return true;
}

// Opens a decoder for the best video or image stream. False with error set.
bool open_decoder(Input_source const& source, Av_input& in, int& stream_index, std::string& error)
{
    AVCodec const* decoder = nullptr;
    stream_index = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_index < 0 || !decoder) {
        error = cannot_read(source, "no video or image stream");
        return false;
    }
    in.codec = avcodec_alloc_context3(decoder);
    in.packet = av_packet_alloc();
    in.frame = av_frame_alloc();
    if (!in.codec || !in.packet || !in.frame) {
        error = cannot_read(source, "out of memory");
        return false;
    }
    avcodec_parameters_to_context(in.codec, in.format->streams[stream_index]->codecpar);
    // The decode threads need the second core; one decoding thread here.
    in.codec->thread_count = 1;
    int err = avcodec_open2(in.codec, decoder, nullptr);
    if (err < 0) {
        error = cannot_read(source, av_error_text(err));
        return false;
    }
    return true;
}

// The length the container declares for the stream, in seconds, or -1.
double declared_seconds(AVFormatContext const* format, AVStream const* stream)
{
    if (stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    return -1;
}

// Where a packet of `stream` ends, in seconds from the stream's start, or -1.
double packet_end_seconds(AVPacket const* packet, AVStream const* stream)
{
    if (packet->pts == AV_NOPTS_VALUE)
        return -1;
    int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0) - start;
    return static_cast<double>(end) * av_q2d(stream->time_base);
}

// Whether the first plane of `format` is 8-bit luma, byte per pixel: then it
// is the gray picture as it stands (YUV of any subsampling, NV12, gray).
bool is_plain_luma_plane(int format)
{
    AVPixFmtDescriptor const* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!d || d->nb_components < 1)
        return false;
    uint64_t const not_luma = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                              AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL;
    return !(d->flags & not_luma) && d->comp[0].plane == 0 && d->comp[0].depth == 8 &&
           d->comp[0].step == 1 && d->comp[0].offset == 0 && d->comp[0].shift == 0;
}

bool convert_to_gray(Av_input& in, Gray_frame& out)
{
    AVFrame const* f = in.frame;
    if (f->width <= 0 || f->height <= 0 || f->format < 0)
        return false;
    if (is_plain_luma_plane(f->format) && f->linesize[0] >= f->width) {
        out.width = f->width;
        out.height = f->height;
        out.pixels.resize(static_cast<std::size_t>(f->width) * f->height);
        // Video luma is usually 16..235; stretch it to 0..255 as swscale would.
        static uint8_t const* const stretch = [] {
            static uint8_t table[256];
            for (int v = 0; v < 256; ++v)
                table[v] = static_cast<uint8_t>(std::clamp((v - 16) * 255 / 219, 0, 255));
            return table;
        }();
        bool const full_range = f->color_range == AVCOL_RANGE_JPEG ||
                                f->format == AV_PIX_FMT_GRAY8 || f->format == AV_PIX_FMT_YUVJ420P ||
                                f->format == AV_PIX_FMT_YUVJ422P ||
                                f->format == AV_PIX_FMT_YUVJ444P;
        for (int y = 0; y < f->height; ++y) {
            uint8_t const* src = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
            uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * f->width;
            if (full_range)
                std::memcpy(dst, src, static_cast<std::size_t>(f->width));
            else
                for (int x = 0; x < f->width; ++x)
                    dst[x] = stretch[src[x]];
        }
        return true;
    }
    in.scaler = sws_getCachedContext(in.scaler, f->width, f->height,
                                     static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
    if (!in.scaler)
        return false;
    out.width = f->width;
    out.height = f->height;
    out.pixels.resize(static_cast<std::size_t>(f->width) * f->height);
    uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {f->width, 0, 0, 0};
    return sws_scale(in.scaler, f->data, f->linesize, 0, f->height, dst, dst_stride) == f->height;
}

// What reading one input has met so far.
struct Read_state
{
    int stream_index = -1;            // the video stream decoded
    AVStream const* stream = nullptr; // that stream
    int ccw_degrees = 0;              // turn its display matrix asks for
    bool mirror = false;              // and whether it mirrors first
    double declared_s = -1;           // length its container declares; -1 unknown, or a camera
    bool draining = false;            // the demuxer has ended: the decoder gives out the rest
    int read_error = 0;               // the demuxer's failure before its end; 0 if none
    double seen_end_s = -1;           // furthest end of a packet of the stream, in seconds
    uint64_t frames_delivered = 0;    // frames handed to the caller
    std::string picture_error = "no picture in it"; // why no frame came out, if none does
};

// Opens `source` and fills in what its video stream says of itself. False
// with error set, or when stopped.
bool start_reading(Input_source const& source, std::atomic<bool> const& stop, Av_input& in,
                   Read_state& s, std::string& error)
{
    if (!open_demuxer(source, stop, in, error) ||
        !open_decoder(source, in, s.stream_index, error)) {
        return false;
    }
    s.stream = in.format->streams[s.stream_index];
    read_display_matrix(s.stream, s.ccw_degrees, s.mirror);
    s.declared_s = source.is_camera ? -1 : declared_seconds(in.format, s.stream);
    return true;
}

// Reads the next packet and sends it to the decoder when it is the video
// stream's; a damaged packet is skipped, as a player would. At the end of
// the input, or when a read fails, the decoder is told to give out what it
// holds. False when the read was interrupted by the stop flag.
bool feed_decoder(Av_input& in, Read_state& s)
{
    int const err = av_read_frame(in.format, in.packet);
    if (err == AVERROR_EXIT) {
        return false;
    }
    if (err < 0) {
        if (err != AVERROR_EOF) {
            s.read_error = err;
        }
        s.draining = true;
        avcodec_send_packet(in.codec, nullptr);
        return true;
    }
    if (in.packet->stream_index == s.stream_index) {
        s.seen_end_s = std::max(s.seen_end_s, packet_end_seconds(in.packet, s.stream));
        int const sent = avcodec_send_packet(in.codec, in.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            s.picture_error = av_error_text(sent);
        }
    }
    av_packet_unref(in.packet);
    return true;
}

// The presentation time of a decoded frame from the stream's start, in
// seconds; -1 when unknown.
double frame_time_s(AVFrame const* frame, AVStream const* stream)
{
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE) {
        return -1;
    }
    int64_t const start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    return static_cast<double>(frame->best_effort_timestamp - start) * av_q2d(stream->time_base);
}

// Turns the decoded frame in in.frame into an upright gray one and releases
// it. False, with the reason kept, when it cannot be converted.
bool take_gray_frame(Av_input& in, Read_state& s, Gray_frame& gray)
{
    bool const converted = convert_to_gray(in, gray);
    gray.time_s = frame_time_s(in.frame, s.stream);
    av_frame_unref(in.frame);
    if (!converted) {
        s.picture_error = "cannot convert its pictures to gray";
        return false;
    }
    make_upright(gray, s.ccw_degrees, s.mirror);
    return true;
}

enum class Decode_step
{
    wants_packet, // the decoder needs more input
    finished,     // the decoder has given out everything
    caller_done,  // on_frame asked for no more
};

// Hands every frame the decoder has ready to on_frame.
Decode_step deliver_ready_frames(Av_input& in, Read_state& s,
                                 std::function<bool(Gray_frame&&)> const& on_frame)
{
    for (;;) {
        int const err = avcodec_receive_frame(in.codec, in.frame);
        if (err == AVERROR(EAGAIN)) {
            return Decode_step::wants_packet;
        }
        if (err < 0) {
            if (err != AVERROR_EOF) {
                s.picture_error = av_error_text(err);
            }
            return !s.draining && err != AVERROR_EOF ? Decode_step::wants_packet
                                                     : Decode_step::finished;
        }
        Gray_frame gray;
        if (!take_gray_frame(in, s, gray)) {
            continue;
        }
        s.frames_delivered++;
        if (!on_frame(std::move(gray))) {
            return Decode_step::caller_done;
        }
    }
}

// "the video stops at 4.1 s of 7.6 s" when the stream's packets end well
// short of the length the container declares: some demuxers meet a cut-off
// file as a plain end of file. Streams of one file differ by a few frames at
// most. Empty when nothing is missing or either length is unknown.
std::string truncation_text(double seen_end_s, double declared_s)
{
    if (declared_s <= 0 || seen_end_s < 0 ||
        seen_end_s + std::max(0.5, 0.05 * declared_s) >= declared_s) {
        return {};
    }
    char where[96];
    std::snprintf(where, sizeof where, "the video stops at %.1f s of %.1f s", seen_end_s,
                  declared_s);
    return where;
}

// After the last frame: false with a one-line error when no picture came
// out at all, when a read failed before the end, or when the video was cut
// short. A stop request excuses the first and the last.
bool check_read_end(Input_source const& source, Read_state const& s, std::atomic<bool> const& stop,
                    std::string& error)
{
    if (s.frames_delivered == 0 && !stop.load()) {
        error =
            cannot_read(source, s.read_error != 0 ? av_error_text(s.read_error) : s.picture_error);
        return false;
    }
    if (s.read_error != 0) {
        error = "cannot read '" + source.path + "' to its end: " + av_error_text(s.read_error);
        return false;
    }
    if (stop.load()) {
        return true;
    }
    std::string const cut = truncation_text(s.seen_end_s, s.declared_s);
    if (!cut.empty()) {
        error = "cannot read '" + source.path + "' to its end: " + cut;
        return false;
    }
    return true;
}

} // namespace

std::vector<Input_source> expand_inputs(std::vector<std::string> const& paths,
                                        std::vector<std::string>& errors)
{
    std::vector<Input_source> out;
    for (auto const& path : paths) {
        struct stat st
        {
        };
        if (stat(path.c_str(), &st) != 0) {
            errors.push_back("cannot read '" + path + "': " + std::strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode))
            list_directory(path, out, errors);
        else if (S_ISCHR(st.st_mode) && major(st.st_rdev) != v4l2_major)
            errors.push_back("cannot read '" + path + "': a device that is not a V4L2 camera");
        else
            out.push_back({path, S_ISCHR(st.st_mode), S_ISCHR(st.st_mode)});
    }
    return out;
}

void make_upright(Gray_frame& frame, int ccw_degrees, bool mirror)
{
    int const w = frame.width, h = frame.height;
    std::vector<uint8_t>& p = frame.pixels;
    if (mirror)
        for (int y = 0; y < h; ++y)
            std::reverse(p.begin() + std::ptrdiff_t(y) * w, p.begin() + std::ptrdiff_t(y + 1) * w);
    ccw_degrees = ((ccw_degrees % 360) + 360) % 360;
    if (ccw_degrees == 0)
        return;
    if (ccw_degrees == 180) {
        std::reverse(p.begin(), p.end());
        return;
    }
    std::vector<uint8_t> turned(p.size());
    // The result is h wide and w high.
    for (int y = 0; y < w; ++y) {
        uint8_t* row = turned.data() + std::size_t(y) * h;
        for (int x = 0; x < h; ++x)
            row[x] = ccw_degrees == 90 ? p[std::size_t(x) * w + (w - 1 - y)]
                                       : p[std::size_t(h - 1 - x) * w + y];
    }
    p.swap(turned);
    frame.width = h;
    frame.height = w;
}

bool read_gray_frames(Input_source const& source, std::function<bool(Gray_frame&&)> const& on_frame,
                      std::atomic<bool> const& stop, std::string& error)
{
    Av_input in;
    Read_state s;
    if (!start_reading(source, stop, in, s, error)) {
        return false;
    }
    while (!stop.load()) {
        if (!s.draining && !feed_decoder(in, s)) {
            break;
        }
        Decode_step const step = deliver_ready_frames(in, s, on_frame);
        if (step == Decode_step::caller_done) {
            return true;
        }
        if (step == Decode_step::finished) {
            break;
        }
    }
    return check_read_end(source, s, stop, error);
}

} // namespace qrbeam::receiver
