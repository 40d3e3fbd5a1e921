/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    // The layout switches at 1024 px (narrow below); the list header takes over
    // from the narrow header at 768 px, and the wide reader spreads at 1280 px.
    screens: {
      sm: "640px",
      md: "768px",
      lg: "1024px",
      xl: "1280px",
      "2xl": "1536px",
      narrow: { raw: "not all and (min-width: 1024px)" },
    },
    extend: {
      colors: {
        velta: {
          50: "#eef4fc",
          100: "#dbe8f8",
          200: "#b9d2f2",
          300: "#8db6ea",
          400: "#4a90e2",
          500: "#2a79d6",
          600: "#1668c9",
          700: "#1157a8",
          800: "#0e4686",
          900: "#0a2f5c",
        },
        ink: { 300: "#cccbc6", 700: "#3d4a61" },
        privacy: { 100: "#bce3f4", 500: "#2bb3e8" },
        canvas: "var(--bg-canvas)",
        surface: "var(--bg-surface)",
        "surface-alt": "var(--bg-surface-alt)",
      },
      fontFamily: {
        sans: ['"Nunito Variable"', "Nunito", '"Helvetica Neue"', "system-ui", "sans-serif"],
        serif: ['"Newsreader Variable"', "Newsreader", '"Iowan Old Style"', "Georgia", "serif"],
      },
      boxShadow: {
        pop: "0 6.4px 14.4px 0 rgb(0 0 0 / .13), 0 1.2px 3.6px 0 rgb(0 0 0 / .1)",
        toast: "0 12px 32px -12px rgba(10, 31, 61, .6)",
        compose: "0 6px 20px -8px rgba(22, 104, 201, .8)",
      },
      zIndex: { 55: "55", 60: "60", 65: "65", 70: "70", 90: "90", 100: "100" },
    },
  },
  plugins: [],
};
