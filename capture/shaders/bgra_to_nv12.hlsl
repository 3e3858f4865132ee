// BGRA -> NV12 in one pass: crop the streamed region, scale it bilinearly to
// the output size, optionally map sRGB into Display P3, convert to full-range
// BT.709 Y'CbCr. One thread per 2x2 block of output pixels writes four luma
// values and the block's averaged chroma.
//
// Compiled at run time by D3DCompile (cs_5_0, entry "main"). The same file is
// compiled to SPIR-V for the software GPU tests, so it stays in the subset of
// HLSL that both compilers read.

Texture2D<float4> srcTex : register(t0);
SamplerState linearSampler : register(s0);
RWTexture2D<unorm float> outY : register(u0);
RWTexture2D<unorm float2> outUV : register(u1);

cbuffer ConvertParams : register(b0) {
  float4 cropRect;        // x, y, width, height as fractions of the source
  uint outWidth;
  uint outHeight;
  uint convertSrgbToP3;
  uint _pad;
};

float srgbToLinear(float c) {
  c = saturate(c);
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

float linearToSrgb(float c) {
  c = saturate(c);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float3 mapColor(float3 rgb) {
  if (convertSrgbToP3 == 0) return rgb;
  float3 l = float3(srgbToLinear(rgb.r), srgbToLinear(rgb.g), srgbToLinear(rgb.b));
  float3 p3 = float3(0.822462 * l.r + 0.177538 * l.g,
                     0.033194 * l.r + 0.966806 * l.g,
                     0.017083 * l.r + 0.072397 * l.g + 0.910520 * l.b);
  return float3(linearToSrgb(p3.r), linearToSrgb(p3.g), linearToSrgb(p3.b));
}

float3 sampleMappedRgb(uint px, uint py) {
  float2 uv = float2(cropRect.x + ((px + 0.5) / outWidth) * cropRect.z,
                     cropRect.y + ((py + 0.5) / outHeight) * cropRect.w);
  return mapColor(srcTex.SampleLevel(linearSampler, uv, 0).rgb);
}

float rgbToY(float3 c) {
  return saturate(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
}

float2 rgbToCbCr(float3 c) {
  return saturate(float2(-0.114572 * c.r - 0.385428 * c.g + 0.5 * c.b + 0.5,
                         0.5 * c.r - 0.454153 * c.g - 0.045847 * c.b + 0.5));
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  if (id.x >= outWidth / 2 || id.y >= outHeight / 2) return;
  uint x = id.x * 2;
  uint y = id.y * 2;
  float3 c00 = sampleMappedRgb(x, y);
  float3 c10 = sampleMappedRgb(x + 1, y);
  float3 c01 = sampleMappedRgb(x, y + 1);
  float3 c11 = sampleMappedRgb(x + 1, y + 1);
  outY[uint2(x, y)] = rgbToY(c00);
  outY[uint2(x + 1, y)] = rgbToY(c10);
  outY[uint2(x, y + 1)] = rgbToY(c01);
  outY[uint2(x + 1, y + 1)] = rgbToY(c11);
  outUV[id.xy] = rgbToCbCr((c00 + c10 + c01 + c11) * 0.25);
}
