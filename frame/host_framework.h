// The host framework the module plugs into: the FFmpeg generation whose format
// context embeds its byte-I/O context and whose formats, codecs and URL protocols
// are registered by handing over records. Everything lives in namespace host, so
// it never collides with today's FFmpeg, on which the host library is built.
#pragma once

#include <cstddef>
#include <cstdint>

// Today's FFmpeg defines some of these names as macros. Keep its macros out of
// the declarations below, so that this header compiles after FFmpeg's; in such a
// file FFmpeg's macros are back in force after this header.
#pragma push_macro("AV_NOPTS_VALUE")
#undef AV_NOPTS_VALUE
#pragma push_macro("AV_TIME_BASE")
#undef AV_TIME_BASE
#pragma push_macro("AVSEEK_SIZE")
#undef AVSEEK_SIZE
#pragma push_macro("AVPROBE_SCORE_MAX")
#undef AVPROBE_SCORE_MAX
#pragma push_macro("AVPROBE_PADDING_SIZE")
#undef AVPROBE_PADDING_SIZE
#pragma push_macro("AVFMT_NOFILE")
#undef AVFMT_NOFILE
#pragma push_macro("AVFMT_NEEDNUMBER")
#undef AVFMT_NEEDNUMBER
#pragma push_macro("AVFMT_SHOW_IDS")
#undef AVFMT_SHOW_IDS
#pragma push_macro("AVFMT_RAWPICTURE")
#undef AVFMT_RAWPICTURE
#pragma push_macro("AVFMT_GLOBALHEADER")
#undef AVFMT_GLOBALHEADER
#pragma push_macro("AVFMT_NOTIMESTAMPS")
#undef AVFMT_NOTIMESTAMPS

namespace host {

// ---- Plug-in record --------------------------------------------------------
// Owned by the host application; plugin_open writes the first two fields.
struct PluginRecord {
    int (*closeCallback)(PluginRecord* record);
    void* handle;
    int hostVersion;  // host's own; the module never reads it
};
typedef int (*PluginOpenFn)(PluginRecord* record);

// ---- Basic values ----------------------------------------------------------
struct AVRational {
    int num;
    int den;
};

enum CodecType {
    CODEC_TYPE_UNKNOWN = -1,
    CODEC_TYPE_VIDEO = 0,
    CODEC_TYPE_AUDIO = 1,
    CODEC_TYPE_DATA = 2,
    CODEC_TYPE_SUBTITLE = 3
};

// Codec ids are 32-bit values; plug-ins bring private ones (0xD74Dxxxx).
typedef uint32_t CodecID;
constexpr CodecID CODEC_ID_NONE = 0;

// Pixel formats of this generation (values as the host numbers them).
enum PixelFormat {
    PIX_FMT_NONE = -1,
    PIX_FMT_YUV420P = 0,
    PIX_FMT_YUYV422 = 1,
    PIX_FMT_RGB24 = 2,
    PIX_FMT_BGR24 = 3,
    PIX_FMT_YUV422P = 4,
    PIX_FMT_YUV444P = 5,
    PIX_FMT_RGB32 = 6,
    PIX_FMT_YUV410P = 7,
    PIX_FMT_YUV411P = 8,
    PIX_FMT_GRAY8 = 9,
    PIX_FMT_NB
};

enum SampleFormat {
    SAMPLE_FMT_NONE = -1,
    SAMPLE_FMT_U8 = 0,
    SAMPLE_FMT_S16 = 1,
    SAMPLE_FMT_S32 = 2,
    SAMPLE_FMT_FLT = 3
};

constexpr int64_t AV_NOPTS_VALUE = INT64_MIN;
constexpr int AV_TIME_BASE = 1000000;
constexpr int MAX_STREAMS = 20;

// ---- Metadata --------------------------------------------------------------
struct AVMetadataTag {
    char* key;
    char* value;
};
struct AVMetadata;  // opaque list of tags, in the order they were set

constexpr int AV_METADATA_MATCH_CASE = 1;
constexpr int AV_METADATA_IGNORE_SUFFIX = 2;

// The first tag after prev whose key matches (case-insensitively unless
// AV_METADATA_MATCH_CASE), or none.
AVMetadataTag* av_metadata_get(AVMetadata* m, const char* key, const AVMetadataTag* prev, int flags);
// Sets key to a copy of value, replacing an earlier value of the same key;
// a null value removes the key. Creates the list when *pm is none. Answers 0 or <0.
int av_metadata_set(AVMetadata** pm, const char* key, const char* value);
int av_metadata_count(const AVMetadata* m);
void av_metadata_free(AVMetadata** pm);

// ---- Memory ----------------------------------------------------------------
void* av_malloc(size_t size);
void* av_mallocz(size_t size);
void av_free(void* ptr);
// Frees *(void**)ptr and sets it to none.
void av_freep(void* ptr);

// ---- Rational helpers ------------------------------------------------------
// The nearest fraction to d with numerator and denominator at most max.
AVRational av_d2q(double d, int max);
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq);

// ---- Frames and pictures ---------------------------------------------------
struct AVPicture {
    uint8_t* data[4];
    int linesize[4];
};

struct AVFrame {
    uint8_t* data[4];
    int linesize[4];
    int key_frame;
    int pict_type;
    int64_t pts;
};

AVFrame* avcodec_alloc_frame();
// Allocates planes for pix_fmt at width x height in one block; chroma planes of
// odd sizes are rounded up. Answers 0 or <0.
int avpicture_alloc(AVPicture* picture, int pix_fmt, int width, int height);
void avpicture_free(AVPicture* picture);
int avpicture_get_size(int pix_fmt, int width, int height);
// Points the picture's planes into ptr (no allocation); answers the size.
int avpicture_fill(AVPicture* picture, uint8_t* ptr, int pix_fmt, int width, int height);
// Converts between pixel formats at the same size. Answers 0 or <0.
int img_convert(AVPicture* dst, int dst_pix_fmt, const AVPicture* src, int src_pix_fmt, int width, int height);

// ---- Codecs ----------------------------------------------------------------
struct AVCodec;

struct AVCodecContext {
    int bit_rate;
    AVRational time_base;  // for video: one frame duration
    int width;
    int height;
    PixelFormat pix_fmt;
    int sample_rate;
    int channels;
    // Audio encoders get SAMPLE_FMT_S16 samples; a host whose audio carries
    // more than 16 bits sets SAMPLE_FMT_S32 (interleaved, host byte order) on
    // the stream's context, and then the module's audio encoders take and
    // give 4 bytes per sample.
    SampleFormat sample_fmt;
    int frame_size;  // samples per channel per encode call; 1 or less means any
    int block_align;
    int bits_per_sample;
    CodecType codec_type;
    CodecID codec_id;
    unsigned int codec_tag;
    AVFrame* coded_frame;
    AVCodec* codec;  // the codec opened on this context, or none
    void* priv_data;
    int gop_size;
    int flags;
    uint8_t* extradata;
    int extradata_size;
};

struct AVCodec {
    const char* name;
    CodecType type;
    CodecID id;
    int priv_data_size;
    int (*init)(AVCodecContext* avctx);
    // Video: buf_size is the output capacity. Audio codecs of frame size 1 get
    // in buf_size the number of 16-bit samples (all channels) in data, and an
    // output of at least 2 bytes per sample. Answers bytes written, or <0.
    int (*encode)(AVCodecContext* avctx, uint8_t* buf, int buf_size, void* data);
    int (*close)(AVCodecContext* avctx);
    // Audio: outdata is int16_t samples, *outdata_size holds the capacity in bytes
    // on entry and the bytes written on return. Video: outdata is an AVFrame and
    // outdata_size the got-picture flag. Answers the input bytes used, or <0.
    int (*decode)(AVCodecContext* avctx, void* outdata, int* outdata_size, const uint8_t* buf, int buf_size);
    int capabilities;
    AVCodec* next;
    void (*flush)(AVCodecContext* avctx);
    const AVRational* supported_framerates;
    const PixelFormat* pix_fmts;
    const char* long_name;
};

void register_avcodec(AVCodec* codec);
AVCodec* av_codec_next(AVCodec* c);  // none gives the first
AVCodec* avcodec_find_encoder(CodecID id);
AVCodec* avcodec_find_decoder(CodecID id);
AVCodec* avcodec_find_encoder_by_name(const char* name);
AVCodec* avcodec_find_decoder_by_name(const char* name);

AVCodecContext* avcodec_alloc_context();
// Allocates priv_data (priv_data_size bytes, zeroed), sets codec and runs init.
int avcodec_open(AVCodecContext* avctx, AVCodec* codec);
int avcodec_close(AVCodecContext* avctx);
int avcodec_encode_audio(AVCodecContext* avctx, uint8_t* buf, int buf_size, const int16_t* samples);
int avcodec_encode_video(AVCodecContext* avctx, uint8_t* buf, int buf_size, const AVFrame* pict);
int avcodec_decode_audio2(AVCodecContext* avctx, int16_t* samples, int* frame_size_ptr, const uint8_t* buf,
                          int buf_size);
int avcodec_decode_video(AVCodecContext* avctx, AVFrame* picture, int* got_picture_ptr, const uint8_t* buf,
                         int buf_size);

// ---- Packets ---------------------------------------------------------------
constexpr int PKT_FLAG_KEY = 1;

struct AVPacket {
    int64_t pts;
    int64_t dts;
    uint8_t* data;
    int size;
    int stream_index;
    int flags;
    int duration;
    void (*destruct)(AVPacket* pkt);
    void* priv;
    int64_t pos;
};

void av_init_packet(AVPacket* pkt);
// Allocates size bytes of payload (plus zeroed padding) and sets data and size.
int av_new_packet(AVPacket* pkt, int size);
void av_free_packet(AVPacket* pkt);

// ---- URL protocols and contexts --------------------------------------------
constexpr int URL_RDONLY = 0;
constexpr int URL_WRONLY = 1;
constexpr int URL_RDWR = 2;
constexpr int AVSEEK_SIZE = 0x10000;  // seek origin that asks for the size

struct URLContext;

struct URLProtocol {
    const char* name;
    int (*url_open)(URLContext* h, const char* filename, int flags);
    int (*url_read)(URLContext* h, unsigned char* buf, int size);
    int (*url_write)(URLContext* h, unsigned char* buf, int size);
    int64_t (*url_seek)(URLContext* h, int64_t pos, int whence);
    int (*url_close)(URLContext* h);
    URLProtocol* next;
};

struct URLContext {
    URLProtocol* prot;
    int flags;
    int is_streamed;
    int max_packet_size;
    void* priv_data;
    char filename[1024];  // the name it was opened with, protocol prefix included
};

int register_protocol(URLProtocol* protocol);
URLProtocol* av_protocol_next(URLProtocol* p);  // none gives the first
// "name:rest" selects the protocol "name"; anything else is the "file" protocol.
int url_open(URLContext** h, const char* filename, int flags);
int url_read(URLContext* h, unsigned char* buf, int size);
int url_write(URLContext* h, const unsigned char* buf, int size);
int64_t url_seek(URLContext* h, int64_t pos, int whence);
int url_close(URLContext* h);
int64_t url_filesize(URLContext* h);

// ---- Buffered byte I/O -----------------------------------------------------
struct ByteIOContext {
    unsigned char* buffer;
    int buffer_size;
    unsigned char* buf_ptr;
    unsigned char* buf_end;
    void* opaque;  // the URLContext for contexts opened with url_fopen
    int (*read_packet)(void* opaque, uint8_t* buf, int buf_size);
    int (*write_packet)(void* opaque, uint8_t* buf, int buf_size);
    int64_t (*seek)(void* opaque, int64_t offset, int whence);
    int64_t pos;  // position in the file of the end of the buffer
    int must_flush;
    int eof_reached;
    int write_flag;
    int is_streamed;
    int max_packet_size;
    int error;  // first error of a read, write or seek, sticky
};

int init_put_byte(ByteIOContext* s, unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                  int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int64_t (*seek)(void* opaque, int64_t offset, int whence));
// Opens url through its protocol into s, with a buffer of the host's own.
int url_fopen(ByteIOContext* s, const char* url, int flags);
int url_fclose(ByteIOContext* s);
URLContext* url_fileno(ByteIOContext* s);
// Reads up to size bytes; answers the count, 0 at the end of the input.
int get_buffer(ByteIOContext* s, unsigned char* buf, int size);
void put_buffer(ByteIOContext* s, const unsigned char* buf, int size);
void put_flush_packet(ByteIOContext* s);
// whence 0 start, 1 current, 2 end (SEEK_SET/CUR/END); answers the new position or <0.
int64_t url_fseek(ByteIOContext* s, int64_t offset, int whence);
int64_t url_ftell(ByteIOContext* s);
int64_t url_fsize(ByteIOContext* s);
int url_feof(ByteIOContext* s);
int url_ferror(ByteIOContext* s);

// ---- Formats ---------------------------------------------------------------
struct AVFormatContext;
struct AVFormatParameters;

struct AVProbeData {
    const char* filename;
    unsigned char* buf;
    int buf_size;
};
constexpr int AVPROBE_SCORE_MAX = 100;
constexpr int AVPROBE_PADDING_SIZE = 32;

struct AVFormatParameters {
    AVRational time_base;
    int sample_rate;
    int channels;
    int width;
    int height;
    PixelFormat pix_fmt;
};

constexpr int AVFMT_NOFILE = 0x0001;
constexpr int AVFMT_NEEDNUMBER = 0x0002;
constexpr int AVFMT_SHOW_IDS = 0x0008;
constexpr int AVFMT_RAWPICTURE = 0x0020;
constexpr int AVFMT_GLOBALHEADER = 0x0040;
constexpr int AVFMT_NOTIMESTAMPS = 0x0080;

struct AVCodecTag;

struct AVOutputFormat {
    const char* name;
    const char* long_name;
    const char* mime_type;
    const char* extensions;  // comma-separated
    int priv_data_size;
    CodecID audio_codec;
    CodecID video_codec;
    int (*write_header)(AVFormatContext* s);
    int (*write_packet)(AVFormatContext* s, AVPacket* pkt);
    int (*write_trailer)(AVFormatContext* s);
    int flags;
    int (*set_parameters)(AVFormatContext* s, AVFormatParameters* ap);
    int (*interleave_packet)(AVFormatContext* s, AVPacket* out, AVPacket* in, int flush);
    const AVCodecTag* const* codec_tag;
    CodecID subtitle_codec;
    AVOutputFormat* next;
};

struct AVInputFormat {
    const char* name;
    const char* long_name;
    int priv_data_size;
    int (*read_probe)(AVProbeData* p);
    int (*read_header)(AVFormatContext* s, AVFormatParameters* ap);
    int (*read_packet)(AVFormatContext* s, AVPacket* pkt);
    int (*read_close)(AVFormatContext* s);
    int (*read_seek)(AVFormatContext* s, int stream_index, int64_t timestamp, int flags);
    int64_t (*read_timestamp)(AVFormatContext* s, int stream_index, int64_t* pos, int64_t pos_limit);
    int flags;
    const char* extensions;
    int value;
    int (*read_play)(AVFormatContext* s);
    int (*read_pause)(AVFormatContext* s);
    const AVCodecTag* const* codec_tag;
    AVInputFormat* next;
};

// Which packets of a stream the host wants; a demuxer may leave out what is discarded.
enum AVDiscard {
    AVDISCARD_NONE = -16,
    AVDISCARD_DEFAULT = 0,
    AVDISCARD_NONREF = 8,
    AVDISCARD_BIDIR = 16,
    AVDISCARD_NONKEY = 32,
    AVDISCARD_ALL = 48,  // the host uses nothing of the stream
};

struct AVStream {
    int index;
    int id;  // format-specific stream id
    AVCodecContext* codec;
    AVRational r_frame_rate;
    void* priv_data;
    AVRational time_base;
    int pts_wrap_bits;
    int64_t start_time;
    int64_t duration;
    int64_t cur_dts;  // current decoding timestamp, in time_base units
    AVMetadata* metadata;
    AVDiscard discard;  // set by the host; AVDISCARD_DEFAULT when the stream is created
};

struct AVFormatContext {
    AVInputFormat* iformat;
    AVOutputFormat* oformat;
    void* priv_data;
    ByteIOContext pb;  // embedded: the format's byte stream
    unsigned int nb_streams;
    AVStream* streams[MAX_STREAMS];
    char filename[1024];
    int64_t start_time;
    int64_t duration;  // AV_TIME_BASE units (microseconds)
    int64_t file_size;
    int bit_rate;
    int flags;
    AVMetadata* metadata;
    // When non-zero, output formats copy the metadata into the file.
    uint8_t write_metadata;
};

void av_register_input_format(AVInputFormat* format);
void av_register_output_format(AVOutputFormat* format);
AVInputFormat* av_iformat_next(AVInputFormat* f);    // none gives the first
AVOutputFormat* av_oformat_next(AVOutputFormat* f);  // none gives the first
AVInputFormat* av_find_input_format(const char* short_name);
// By short name when given, else by the file name's extension; none when nothing fits.
AVOutputFormat* guess_format(const char* short_name, const char* filename, const char* mime_type);
// The registered input format with the highest probe score above 0, or none.
AVInputFormat* av_probe_input_format2(AVProbeData* pd, int is_opened, int* score_max);
// Whether filename's extension is one of the comma-separated extensions.
int av_match_ext(const char* filename, const char* extensions);

AVFormatContext* av_alloc_format_context();
// Opens the file through its protocol, probes (unless fmt is given) and reads
// the header. Answers 0, or <0 with *ic none.
int av_open_input_file(AVFormatContext** ic, const char* filename, AVInputFormat* fmt, int buf_size,
                       AVFormatParameters* ap);
void av_close_input_file(AVFormatContext* s);
int av_read_frame(AVFormatContext* s, AVPacket* pkt);
// timestamp in the stream's time base, or AV_TIME_BASE units when stream_index < 0.
int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags);

AVStream* av_new_stream(AVFormatContext* s, int id);
void av_set_pts_info(AVStream* s, int pts_wrap_bits, int pts_num, int pts_den);

// Writing: the caller sets oformat and the streams, opens pb itself with
// url_fopen (unless the format has AVFMT_NOFILE), then writes header, packets
// and trailer, and closes pb with url_fclose after the trailer. Bytes lost on
// the way (a full disk) show in url_ferror(&s->pb).
int av_write_header(AVFormatContext* s);
int av_write_frame(AVFormatContext* s, AVPacket* pkt);
int av_write_trailer(AVFormatContext* s);
// Frees streams, codec contexts, metadata and the context (not the byte stream).
void av_free_format_context(AVFormatContext* s);

}  // namespace host

#pragma pop_macro("AV_NOPTS_VALUE")
#pragma pop_macro("AV_TIME_BASE")
#pragma pop_macro("AVSEEK_SIZE")
#pragma pop_macro("AVPROBE_SCORE_MAX")
#pragma pop_macro("AVPROBE_PADDING_SIZE")
#pragma pop_macro("AVFMT_NOFILE")
#pragma pop_macro("AVFMT_NEEDNUMBER")
#pragma pop_macro("AVFMT_SHOW_IDS")
#pragma pop_macro("AVFMT_RAWPICTURE")
#pragma pop_macro("AVFMT_GLOBALHEADER")
#pragma pop_macro("AVFMT_NOTIMESTAMPS")
