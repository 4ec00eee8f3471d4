/* ATRAC9 decoding with the C interface of the Vita's ATRAC9 decoder library.
 *
 * A handle decodes one stream: initialise it with the stream's 4-byte
 * configuration, then call Atrac9Decode once per frame. A stream is a run of
 * superframes of superframeSize bytes; a superframe holds framesInSuperframe
 * frames back to back, each as long as its bits, so the configured frame size
 * (superframeSize / framesInSuperframe) is only their average. Each call
 * writes frameSamples * channels interleaved signed 16-bit samples.
 * Every function returns 0 on success and a non-zero ATRAC9_ERR_* code on
 * failure. A handle is used by one thread at a time; distinct handles are
 * independent. Decoding goes through libavcodec; a handle's decoder writes no
 * log messages of its own (a bad frame is its error code), and libav's global
 * log settings (av_log_set_level, av_log_set_callback) are left to the
 * application. */
#ifndef KX_ATRAC9_H
#define KX_ATRAC9_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ATRAC9_ERR_INVALID_ARGUMENT = 1, /* a null handle or pointer */
    ATRAC9_ERR_NOT_INITIALIZED = 2,  /* Atrac9InitDecoder has not succeeded */
    ATRAC9_ERR_BAD_SYNC = 3,         /* the configuration does not start with 0xFE */
    ATRAC9_ERR_RESERVED_CONFIG = 4,  /* a reserved channel configuration or superframe index, or the check bit set */
    ATRAC9_ERR_OUT_OF_MEMORY = 5,
    ATRAC9_ERR_DECODER = 6,          /* the decoder could not be set up */
    ATRAC9_ERR_BAD_FRAME = 7         /* the frame is not valid ATRAC9 */
};

typedef struct Atrac9CodecInfo {
    int channels;
    int channelConfigIndex;
    int samplingRate;       /* Hz */
    int superframeSize;     /* bytes */
    int framesInSuperframe;
    int frameSamples;       /* samples per channel in one frame */
    int wlength;            /* log2 of frameSamples */
    unsigned char configData[4];
} Atrac9CodecInfo;

/* A new handle, or null when memory runs out. Release it with Atrac9ReleaseHandle. */
void* Atrac9GetHandle(void);
/* Releases a handle and everything it holds; null is ignored. */
void Atrac9ReleaseHandle(void* handle);
/* (Re)initialises the handle for the stream described by the 4 bytes at configData;
 * on failure the handle is left uninitialised. */
int Atrac9InitDecoder(void* handle, unsigned char* configData);
/* Decodes one frame into `pcm` (room for frameSamples * channels samples) and
 * stores in *bytesUsed how far to advance `audio` for the next call.
 *
 * What to pass: for the first frame of a superframe, `audio` points at the
 * superframe and all superframeSize bytes of it must be readable there, as the
 * whole superframe is decoded by this call. For its later frames, `audio` is
 * the previous call's `audio` advanced by the previous *bytesUsed, in the same
 * buffer, unchanged since the first frame's call: those calls hand out samples
 * already decoded and do not read `audio`. A call at any other address (a seek,
 * a new buffer, a restart part-way through a superframe) starts a superframe
 * there. So a caller that reads a superframe, calls framesInSuperframe times
 * advancing by *bytesUsed, then reads the next one, gets every frame in order.
 *
 * *bytesUsed is always superframeSize / framesInSuperframe: the bytes of one
 * superframe's frames add up to superframeSize, so the caller ends on the next
 * superframe, though within a superframe the shares need not be where each
 * frame's bits end.
 *
 * ATRAC9_ERR_BAD_FRAME when the superframe is not valid ATRAC9; then every
 * frame of that superframe gives it, pcm is left alone, and *bytesUsed is still
 * set so that a caller can skip the frame. */
int Atrac9Decode(void* handle, const unsigned char* audio, short* pcm, int* bytesUsed);
/* The stream's parameters, once initialised. */
int Atrac9GetCodecInfo(void* handle, Atrac9CodecInfo* info);

#ifdef __cplusplus
}
#endif

#endif
