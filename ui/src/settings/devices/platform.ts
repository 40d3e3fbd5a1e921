// Scanning and the native bridge host exist only on Android.
export function isAndroid(userAgent: string = navigator.userAgent): boolean {
  return /android/i.test(userAgent);
}
