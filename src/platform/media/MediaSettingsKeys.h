// Keys and values of the settings dictionaries (rh::Value) that writer inputs and reader outputs
// take. Video output settings: codec, width, height and a nested compression dictionary. Audio
// output settings: format id, channels, sample rate and encoder bit rate, or the linear PCM layout.
// Missing entries take the encoder's defaults.
#pragma once

#include <string_view>

namespace rh {

// Video.
inline constexpr std::string_view kVideoCodecKey = "codec";
inline constexpr std::string_view kVideoCodecH264 = "avc1";
inline constexpr std::string_view kVideoWidthKey = "width";
inline constexpr std::string_view kVideoHeightKey = "height";
inline constexpr std::string_view kVideoCompressionPropertiesKey = "compression";
inline constexpr std::string_view kVideoAverageBitRateKey = "averageBitRate";            // bits per second
inline constexpr std::string_view kVideoMaxKeyFrameIntervalKey = "maxKeyFrameInterval";  // frames
inline constexpr std::string_view kVideoProfileLevelKey = "profileLevel";
inline constexpr std::string_view kVideoProfileLevelH264Main31 = "H264_Main_3_1";
inline constexpr std::string_view kVideoProfileLevelH264MainAutoLevel = "H264_Main_AutoLevel";
inline constexpr std::string_view kVideoProfileLevelH264HighAutoLevel = "H264_High_AutoLevel";
inline constexpr std::string_view kVideoProfileLevelH264BaselineAutoLevel = "H264_Baseline_AutoLevel";
inline constexpr std::string_view kVideoAllowFrameReorderingKey = "allowFrameReordering";
inline constexpr std::string_view kVideoH264EntropyModeKey = "entropyMode";
inline constexpr std::string_view kVideoH264EntropyModeCABAC = "CABAC";
inline constexpr std::string_view kVideoH264EntropyModeCAVLC = "CAVLC";
// Constant quality 0..1 instead of a bit rate (1 best).
inline constexpr std::string_view kVideoQualityKey = "quality";
inline constexpr std::string_view kVideoExpectedFrameRateKey = "expectedFrameRate";
// Encoder threads (0 or missing: the encoder chooses).
inline constexpr std::string_view kVideoEncoderThreadsKey = "encoderThreads";
// The picture's colour tags (a dictionary beside the compression one): the YCbCr matrix the
// encoded pictures use, written into the stream so that readers turn them back into the same
// colours. Missing: BT.601 pictures, untagged. Frames in another matrix are converted on the way in.
inline constexpr std::string_view kVideoColorPropertiesKey = "colorProperties";
inline constexpr std::string_view kVideoYCbCrMatrixKey = "yCbCrMatrix";
inline constexpr std::string_view kVideoYCbCrMatrixITU_R_601_4 = "ITU_R_601_4";
inline constexpr std::string_view kVideoYCbCrMatrixITU_R_709_2 = "ITU_R_709_2";

// Pixel buffers (reader outputs, adaptor source attributes): a four-character code as an integer
// or as text ("420v", "420f", "BGRA", "2vuy"), or "native" for the decoder's own format.
inline constexpr std::string_view kPixelFormatKey = "pixelFormat";
inline constexpr std::string_view kPixelFormatNative = "native";

// Audio.
inline constexpr std::string_view kAudioFormatIDKey = "formatID";
inline constexpr std::string_view kAudioFormatMPEG4AAC = "aac ";
inline constexpr std::string_view kAudioFormatLinearPCM = "lpcm";
inline constexpr std::string_view kAudioSampleRateKey = "sampleRate";
inline constexpr std::string_view kAudioNumberOfChannelsKey = "channels";
inline constexpr std::string_view kAudioEncoderBitRateKey = "bitRate";
inline constexpr std::string_view kLinearPCMBitDepthKey = "bitDepth";
inline constexpr std::string_view kLinearPCMIsFloatKey = "isFloat";
inline constexpr std::string_view kLinearPCMIsNonInterleavedKey = "isNonInterleaved";
inline constexpr std::string_view kLinearPCMIsBigEndianKey = "isBigEndian";

}  // namespace rh
