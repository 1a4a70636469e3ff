// LiveKit's client is some 600 KB of script: it is loaded on the first call,
// radio or voice join, not with the page. A failed load is tried again on the
// next join.
(() => {
  'use strict';
  let loading = null;
  window.loadLivekit = () => {
    if (window.LivekitClient) return Promise.resolve(window.LivekitClient);
    loading ??= new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'vendor/livekit-client.umd.js';
      script.onload = () => {
        if (window.LivekitClient) resolve(window.LivekitClient);
        else reject(new Error('Không tải được thư viện âm thanh'));
      };
      script.onerror = () => {
        script.remove();
        loading = null;
        reject(new Error('Không tải được thư viện âm thanh'));
      };
      document.head.append(script);
    });
    return loading;
  };
})();
